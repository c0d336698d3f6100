#include "config/settings_with_credentials.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "taskkit/file_writer.h"
#include "taskkit/regular_file.h"

namespace rx::config {
namespace {

constexpr const char* kNotePath = "/data/misc/korvan/korvan.db-ahead";
constexpr mode_t kNoteMode = 0600;
constexpr size_t kNoteMax = 256;

// What the note names: the commit that wrote a row ahead of its settings,
// and the mark the files get once they hold those settings.
struct AheadNote {
    std::string token;
    std::string mark;
};

std::string NotePath() { return rx::SysPath(kNotePath); }

// A token no other commit draws: the database's rows kept go with it.
std::string NewToken() {
    std::random_device random;
    char token[24];
    std::snprintf(token, sizeof token, "%08x%08x", random(), random());
    return token;
}

void RemoveNote() {
    if (::unlink(NotePath().c_str()) != 0 && errno != ENOENT) {
        RTK_LOGE("%s not removed: %s", NotePath().c_str(), std::strerror(errno));
    }
}

enum class NoteRead { kNone, kFound, kFailed };

NoteRead ReadNote(AheadNote& note) {
    const std::optional<std::string> text = aht::ReadRegularFile(NotePath(), kNoteMax, O_RDONLY | O_NOFOLLOW);
    if (!text) {
        if (errno == ENOENT) {
            return NoteRead::kNone;
        }
        RTK_LOGE("%s unreadable: %s", NotePath().c_str(), std::strerror(errno));
        return NoteRead::kFailed;
    }
    std::istringstream words(*text);
    words >> note.token >> note.mark;
    return NoteRead::kFound;
}

// A note left by a command cut short (a crash), or whose row could not be
// put back: its row stays only where the files hold its settings.
bool Settle(CSQLite& db, const std::string& filesMark) {
    AheadNote note;
    switch (ReadNote(note)) {
        case NoteRead::kNone:
            return true;
        case NoteRead::kFailed:
            return false;
        case NoteRead::kFound:
            break;
    }
    std::string kept;
    if (db.GetKeptNtripCfgToken(kept) != 0) {
        RTK_LOGE("credentials written ahead of their settings not settled: the database cannot be read");
        return false;
    }
    if (!kept.empty() && kept == note.token) {
        if (note.mark == filesMark) {
            db.ForgetNtripCfgRows();
        } else if (db.PutBackNtripCfgRows() != 0) {
            RTK_LOGE("credentials written ahead of settings that were not saved cannot be put back yet");
            return false;
        } else {
            RTK_LOGW("credentials written ahead of settings that were not saved are put back");
        }
    }
    RemoveNote();
    return true;
}

// The row of a command, written ahead of its settings.
class CredentialsAhead final : public CfgCompanion {
public:
    CredentialsAhead(CSQLite& db, CSQLite::WriteLock& lock, const NtripCfg_t& row) : db_(db), lock_(lock), row_(row) {}

    bool Ahead(const std::string& mark) override {
        const std::string token = NewToken();
        if (!aht::ReplaceFile(NotePath(), token + " " + mark + "\n", kNoteMode)) {
            RTK_LOGE("%s not written: %s", NotePath().c_str(), std::strerror(errno));
            return false;
        }
        if (db_.KeepNtripCfgRows(token) == 0 && db_.UpdateNtripCfg(row_) == 0 && lock_.Commit()) {
            return true;
        }
        RemoveNote();
        return false;
    }

    void Withdraw() override {
        if (db_.PutBackNtripCfgRows() == 0) {
            RemoveNote();
            return;
        }
        RTK_LOGE("credentials of %s stay until the next caster line or start puts them back: settings not saved",
                 row_.address.c_str());
    }

    void Settled() override {
        RemoveNote();
        if (db_.ForgetNtripCfgRows() != 0) {
            RTK_LOGW("credential rows kept for %s stay until the next caster line", row_.address.c_str());
        }
    }

private:
    CSQLite& db_;
    CSQLite::WriteLock& lock_;
    const NtripCfg_t& row_;
};

}  // namespace

bool StoreWithCredentials(CRtkCfg& cfg, CSQLite& db, const CfgChanges& changes, const NtripCfg_t& row) {
    if (!Settle(db, cfg.SavedMark())) {
        return false;
    }
    CSQLite::WriteLock lock = db.LockForWriting();
    if (!lock) {
        return false;
    }
    CredentialsAhead ahead(db, lock, row);
    return cfg.Commit(changes, &ahead);
}

bool SettleCredentialsAhead(CRtkCfg& cfg, CSQLite& db) { return Settle(db, cfg.LoadedMark()); }

}  // namespace rx::config
