/*
 * Gives tests a directory that is removed with its object, a variant that publishes its path in an
 * environment variable, and helpers that read, split and write whole files.
 */
#include "testkit/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testkit {

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so afterwards the string holds the real path.
    std::string pattern = (fs::temp_directory_path() / "rxtest.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

SysRoot::SysRoot() { setenv("RX_SYSROOT", path().c_str(), 1); }

SysRoot::~SysRoot() { unsetenv("RX_SYSROOT"); }

// The leading slash has to go, or the join would discard path(): "/etc/a" becomes path()/etc/a.
fs::path SysRoot::at(const std::string& systemPath) const { return path() / fs::path(systemPath).relative_path(); }

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Creates absent parent directories and replaces old content.
void WriteFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace testkit
