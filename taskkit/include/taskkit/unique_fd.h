#pragma once

#include <cstddef>

#include "logging/unique_fd.h"

namespace aht {

using rx::UniqueFd;

// Writes every byte, resuming after interruptions and partial writes; false
// when the descriptor stops taking bytes.
bool WriteAll(int fd, const void* data, size_t length);

}  // namespace aht
