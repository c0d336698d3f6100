#include "own_files_vfs.h"

#include <sqlite3.h>
#include <sys/types.h>

#include <cerrno>

#include "logging/logger_helper.h"
#include "logging/own_entry.h"

namespace rx::config {
namespace {

constexpr mode_t kOwnerOnly = 0600;  // the files of the database hold passwords

// The default VFS with its open replaced; every other method, and the data
// they share, are the default VFS's own.
class OwnFilesVfs {
public:
    // Not const: SQLite links the registered VFS into its list.
    static OwnFilesVfs& Instance() {
        static OwnFilesVfs vfs;
        return vfs;
    }

    const char* Name() const { return registered_ ? vfs_.zName : nullptr; }

private:
    OwnFilesVfs() : system_(sqlite3_vfs_find(nullptr)) {
        if (system_ == nullptr) {
            return;
        }
        vfs_ = *system_;
        vfs_.zName = "rx-own-files";
        vfs_.pNext = nullptr;
        vfs_.xOpen = Open;
        registered_ = sqlite3_vfs_register(&vfs_, 0) == SQLITE_OK;
    }

    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        // No name: a temporary file, which the default VFS makes anew. The
        // database holds the credentials; a journal may hold what rolls an
        // interrupted transaction back.
        const rx::EntryUse use = (flags & SQLITE_OPEN_MAIN_DB) != 0 ? rx::EntryUse::kKept : rx::EntryUse::kAddedTo;
        if (name != nullptr && !rx::PrepareOwnFile(name, use, kOwnerOnly)) {
            const int error = errno;
            RTK_LOGE("%s not opened, the database left as it is: %s", name, rx::WhyNotOwn(name, error).c_str());
            return SQLITE_CANTOPEN;
        }
        sqlite3_vfs* system = Instance().system_;
        return system->xOpen(system, name, file, flags, outFlags);
    }

    sqlite3_vfs* system_;
    sqlite3_vfs vfs_{};
    bool registered_ = false;
};

}  // namespace

const char* OwnFilesVfsName() { return OwnFilesVfs::Instance().Name(); }

}  // namespace rx::config
