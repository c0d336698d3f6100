#pragma once

#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace tracelog {

// The registered logger of that name, or null. An empty name is never found.
std::shared_ptr<spdlog::logger> FindLogger(const std::string& name);

// Called after every registration or removal, so cached look-ups are redone.
void RegistryChanged();

}  // namespace tracelog
