#pragma once

// A static recorder in the middle of a recording, for the tests of what
// stops, deletes or resets recordings.

#include <filesystem>
#include <memory>

#include "gnss/static_recd.h"

namespace controller_test {

// A recorder with its raw file open in the directory: two epochs of a
// simulated sky written.
std::shared_ptr<CStaticRecd> OpenRecording(const std::filesystem::path& directory);

}  // namespace controller_test
