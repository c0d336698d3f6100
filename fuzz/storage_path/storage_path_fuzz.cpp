// The storage path resolver of the file commands on any text, over a
// storage tree with links out of it, back up and within it: every path it
// accepts is /oem or below it, has no ".." component and passes no link.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/storage_path.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;
using fuzz::Require;

// The sandbox root with /oem/record/site, /oem/debug/1_run, /etc, and links
// /oem/record/out -> /etc, /oem/record/up -> .., /oem/record/self -> site.
class StorageTree {
public:
    StorageTree() {
        char root[] = "/tmp/fuzz_storage_path.XXXXXX";
        Require(mkdtemp(root) != nullptr);
        root_ = fs::canonical(root);
        setenv("RX_SYSROOT", root_.c_str(), 1);
        std::atexit([] { fs::remove_all(std::getenv("RX_SYSROOT")); });
        fs::create_directories(root_ / "oem/record/site");
        fs::create_directories(root_ / "oem/debug/1_run");
        fs::create_directories(root_ / "etc");
        fs::create_symlink(root_ / "etc", root_ / "oem/record/out");
        fs::create_symlink("..", root_ / "oem/record/up");
        fs::create_symlink("site", root_ / "oem/record/self");
    }
    const fs::path& Root() const { return root_; }

private:
    fs::path root_;
};

bool HasDotDot(std::string_view path) {
    while (!path.empty()) {
        const size_t slash = path.find('/');
        if (path.substr(0, slash) == "..") {
            return true;
        }
        path.remove_prefix(slash == path.npos ? path.size() : slash + 1);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const StorageTree tree;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const storage_path::Resolved path = storage_path::Resolve(storage_path::Trim(text));
    if (path.outcome != storage_path::Outcome::kInside) {
        return 0;
    }
    Require(path.logical == "/oem" || path.logical.starts_with("/oem/"));
    Require(!HasDotDot(path.logical));
    // Through no link: the canonical path is the path itself.
    const fs::path expected = tree.Root() / path.logical.substr(1);
    Require(fs::canonical(path.FsPath()) == expected);
    Require(fs::path(path.FsPath()) == expected);
    return 0;
}
