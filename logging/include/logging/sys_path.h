#pragma once

#include <string>
#include <string_view>

namespace rx {

// Maps an absolute system path (/var/run, /dev, /sys, /oem ...) into the
// sandbox root named by the environment variable RX_SYSROOT, when it is set.
// Every open of a system path goes through here, so tests and the demo run
// the whole receiver inside a temporary directory.
std::string SysPath(std::string_view absolutePath);

}  // namespace rx
