/*
 * Closes the descriptor and tells whether that worked; holding none counts as success.
 */
#include "logging/unique_fd.h"

#include <unistd.h>

namespace rx {

bool UniqueFd::Close() { return fd_ < 0 || ::close(release()) == 0; }

}  // namespace rx
