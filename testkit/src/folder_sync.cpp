/*
 * Takes the place of the C library's fsync and, while a flag is set, makes it fail with EIO for
 * folders and counts those failures; calls for other descriptors go through.
 */
#include "testkit/folder_sync.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> g_failFolderSyncs = false;
std::atomic<int> g_failedFolderSyncs = 0;

bool IsFolder(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    // Looked up with RTLD_NEXT, as naming fsync here would call this function again.
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    if (g_failFolderSyncs && IsFolder(fd)) {
        ++g_failedFolderSyncs;
        errno = EIO;
        return -1;
    }
    return real(fd);
}

namespace testkit {

void FailFolderSyncs(bool fail) { g_failFolderSyncs = fail; }

int FailedFolderSyncs() { return g_failedFolderSyncs; }

}  // namespace testkit
