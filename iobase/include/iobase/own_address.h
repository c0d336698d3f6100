#pragma once

#include <string>

// Whether a dotted IPv4 address is the address of one of this host's
// interfaces (the loopback interface's included); false for any other text.
bool IsInterfaceAddress(const std::string& dotted);
