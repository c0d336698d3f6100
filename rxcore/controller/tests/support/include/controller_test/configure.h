#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace controller_test {

// Sets keys of the process's configuration store, saves them and refreshes
// the store's typed cache.
void Configure(std::initializer_list<std::pair<const char*, std::string>> keys);

}  // namespace controller_test
