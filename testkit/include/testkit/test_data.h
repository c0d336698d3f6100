#pragma once

#include <filesystem>
#include <string>

namespace testkit {

// The path of a recording in testkit/data/ of this checkout.
std::filesystem::path DataFilePath(const std::string& name);

// The whole content of a recording in testkit/data/. Throws
// std::runtime_error naming the file when it is missing or unreadable, so a
// test fails, and a benchmark stops, with that message.
std::string ReadDataFile(const std::string& name);

}  // namespace testkit
