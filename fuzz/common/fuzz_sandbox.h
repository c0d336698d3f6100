#pragma once
// The system paths of a fuzz program in a temporary directory of its own
// (RX_SYSROOT), so whatever the code under test opens or creates by a
// system path stays there; removed with the object. Declared before the code
// under test, so it is in force first and removed last.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_check.h"

namespace fuzz {

class SandboxRoot {
public:
    // name: the target's, so a leftover folder tells whose it is.
    explicit SandboxRoot(const std::string& name) {
        std::string pattern = (std::filesystem::temp_directory_path() / ("fuzz_" + name + ".XXXXXX")).string();
        Require(mkdtemp(pattern.data()) != nullptr);
        path_ = std::filesystem::canonical(pattern);
        setenv("RX_SYSROOT", path_.c_str(), 1);
    }
    ~SandboxRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    SandboxRoot(const SandboxRoot&) = delete;
    SandboxRoot& operator=(const SandboxRoot&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace fuzz
