#include "ahead_note.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <regex>

#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "taskkit/file_writer.h"
#include "taskkit/gcc12_string_warnings.h"
#include "taskkit/regular_file.h"
#include "taskkit/tree_walk.h"
#include "taskkit/unique_fd.h"

namespace rx::config {
namespace {

constexpr const char* kFolder = "/data/misc/korvan";
constexpr const char* kName = "korvan.db-ahead";
constexpr mode_t kNoteMode = 0600;
// Far more than a note takes (a token, a blank, a mark and a line feed).
constexpr size_t kNoteMax = 256;

// A note as WriteNote writes it: the token (sixteen hexadecimal digits, as
// NewNoteToken draws it), one blank, the mark (printable, no blank), a line
// feed and nothing more.
const std::regex& NoteForm() {
    static const std::regex form("([0-9a-f]{16}) ([!-~]+)\n");
    return form;
}

// What an entry that is no regular file is, by its type.
struct KindName {
    mode_t type;
    const char* name;
};
constexpr KindName kKindNames[] = {{S_IFDIR, "a directory"},
                                   {S_IFIFO, "a FIFO"},
                                   {S_IFSOCK, "a socket"},
                                   {S_IFCHR, "a character device"},
                                   {S_IFBLK, "a block device"}};

aht::UniqueFd OpenFolder() {
    return aht::UniqueFd(::open(rx::SysPath(kFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

NoteEntry Unreadable(int error) { return {NoteEntry::Kind::kUnreadable, {}, std::strerror(error)}; }

// What the entry that is no note is, for the log.
NoteEntry Odd(int folder, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        const bool dangling = ::fstatat(folder, kName, &target, 0) != 0;
        return {NoteEntry::Kind::kOdd, {}, dangling ? "a dangling symbolic link" : "a symbolic link"};
    }
    for (const KindName& kind : kKindNames) {
        if ((st.st_mode & S_IFMT) == kind.type) {
            return {NoteEntry::Kind::kOdd, {}, kind.name};
        }
    }
    char what[64];
    std::snprintf(what, sizeof what, "a file of %lld bytes", static_cast<long long>(st.st_size));
    return {NoteEntry::Kind::kOdd, {}, what};
}

// The regular file at the note's path.
NoteEntry ReadNoteFile(int folder) {
    const aht::RegularFile file = aht::RegularFile::OpenAt(folder, kName, O_RDONLY | O_NOFOLLOW);
    if (!file) {
        const int error = errno;
        struct stat now {};
        if (::fstatat(folder, kName, &now, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? NoteEntry{} : Unreadable(errno);
        }
        // Swapped for something else since it was examined, or not opened.
        return S_ISREG(now.st_mode) ? Unreadable(error) : Odd(folder, now);
    }
    const std::optional<std::string> text = file.ReadAll(kNoteMax);
    if (!text) {
        return errno == EFBIG ? Odd(folder, file.status()) : Unreadable(errno);
    }
    std::smatch words;
    if (!std::regex_match(*text, words, NoteForm())) {
        return Odd(folder, file.status());
    }
    return {NoteEntry::Kind::kNote, {words[1], words[2]}, {}};
}

}  // namespace

RX_GCC12_STRING_WARNINGS_OFF
std::string NotePath() { return rx::SysPath(std::string(kFolder) + "/" + kName); }
RX_GCC12_STRING_WARNINGS_ON

std::string NewNoteToken() {
    std::random_device random;
    char token[24];
    std::snprintf(token, sizeof token, "%08x%08x", random(), random());
    return token;
}

NoteEntry FindNote() {
    const aht::UniqueFd folder = OpenFolder();
    struct stat st {};
    if (!folder || ::fstatat(folder.get(), kName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? NoteEntry{} : Unreadable(errno);
    }
    if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > kNoteMax) {
        return Odd(folder.get(), st);
    }
    return ReadNoteFile(folder.get());
}

bool WriteNote(const AheadNote& note) {
    if (!aht::ReplaceFile(NotePath(), note.token + " " + note.mark + "\n", kNoteMode)) {
        RTK_LOGE("%s not written: %s", NotePath().c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void RemoveNote() {
    const aht::UniqueFd folder = OpenFolder();
    if (!folder) {
        if (errno != ENOENT) {
            RTK_LOGE("%s not removed: %s", NotePath().c_str(), std::strerror(errno));
        }
        return;
    }
    uint64_t freed = 0;
    aht::RemoveTreeAt(folder.get(), kName, NotePath(), freed);
    struct stat st {};
    if (::fstatat(folder.get(), kName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        RTK_LOGE("%s not removed", NotePath().c_str());  // the removal logged why
    }
}

}  // namespace rx::config
