/*
 * Finds test data by name below a directory fixed at build time and reads it whole as raw bytes,
 * throwing when a file cannot be opened.
 */
#include "testkit/test_data.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testkit {

std::filesystem::path DataFilePath(const std::string& name) { return std::filesystem::path(RX_TEST_DATA_DIR) / name; }

std::string ReadDataFile(const std::string& name) {
    const std::filesystem::path path = DataFilePath(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("test data file missing or unreadable: " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testkit
