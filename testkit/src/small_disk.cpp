/*
 * Gives the process a folder of limited size by mounting a tmpfs on it in a mount namespace of its
 * own. The constructor's steps build on each other, and the first to fail leaves its reason in
 * refusal_ and ends the setup. The destructor unmounts only when there is no refusal, and
 * FillLeaving uses up the space down to a wanted rest.
 */
#include "testkit/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace testkit {
namespace {

bool WriteProcFile(const char* path, const std::string& text) {
    std::ofstream file(path);
    return static_cast<bool>(file << text << std::flush);
}

// A mount namespace of this process's own: directly as root, else in a user
// namespace that maps this user to its root.
std::string EnterMountNamespace() {
    if (::unshare(CLONE_NEWNS) == 0) {
        return {};
    }
    // Read before unshare: in the new user namespace both show the overflow id until the maps are
    // written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return std::string("unshare(user and mount namespaces) refused: ") + std::strerror(errno);
    }
    // The kernel refuses an unprivileged gid_map unless setgroups was denied before. User 1000
    // gets the map "0 1000 1".
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return "the user namespace's maps could not be written";
    }
    return {};
}

size_t FreeBytes(const std::filesystem::path& folder) {
    // Starts as zeros, so a failed statvfs counts as no space and ends the loop in FillLeaving.
    struct statvfs disk {};
    ::statvfs(folder.c_str(), &disk);
    return static_cast<size_t>(disk.f_bavail) * disk.f_frsize;
}

}  // namespace

SmallDisk::SmallDisk(const std::filesystem::path& folder, size_t bytes) : folder_(folder) {
    std::filesystem::create_directories(folder);
    refusal_ = EnterMountNamespace();
    if (!refusal_.empty()) {
        return;
    }
    // Nothing mounted here reaches the namespace this one came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        refusal_ = std::string("mounts could not be made private: ") + std::strerror(errno);
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        refusal_ = "mount(tmpfs, " + folder.string() + ") refused: " + std::strerror(errno);
    }
}

SmallDisk::~SmallDisk() {
    // The lazy unmount succeeds even while files in the folder are still open.
    if (refusal_.empty()) {
        ::umount2(folder_.c_str(), MNT_DETACH);
    }
}

void SmallDisk::FillLeaving(size_t left) const {
    const std::filesystem::path filler = folder_ / ".filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    constexpr size_t kBlock = 512;
    const char block[kBlock] = {};
    // Tmpfs hands out whole pages, so the rest can end up below `left`: with pages of 4096 bytes
    // and a `left` of 10000, it stops at 8192. A failed write ends the loop too.
    while (FreeBytes(folder_) > left && ::write(fd, block, kBlock) > 0) {
    }
    ::close(fd);
}

}  // namespace testkit
