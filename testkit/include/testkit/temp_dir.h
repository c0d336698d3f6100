#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// A temporary directory that the system-path helper maps every absolute
// system path into (RX_SYSROOT), for as long as the object lives.
class SysRoot : public TempDir {
public:
    SysRoot();
    ~SysRoot();
    // The file system path behind an absolute system path, e.g. at("/dev/ttyS1").
    std::filesystem::path at(const std::string& systemPath) const;
};

std::string ReadFile(const std::filesystem::path& file);
// The lines of a text, without their line feeds.
std::vector<std::string> SplitLines(const std::string& text);
void WriteFile(const std::filesystem::path& file, const std::string& content);

}  // namespace testkit
