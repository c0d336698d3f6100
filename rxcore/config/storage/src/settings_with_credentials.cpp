#include "config/settings_with_credentials.h"

#include <string>

#include "ahead_note.h"
#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "logging/logger_helper.h"

namespace rx::config {
namespace {

// Gives the table back the rows kept for a line whose settings were not
// saved; false, logged, when that cannot be done yet.
bool PutBack(CSQLite& db) {
    if (db.PutBackNtripCfgRows() != 0) {
        RTK_LOGE("credentials written ahead of settings that were not saved cannot be put back yet");
        return false;
    }
    RTK_LOGW("credentials written ahead of settings that were not saved are put back");
    return true;
}

// Settles the rows kept for a line, if any, by what stands at the note's
// path: they stay only where the note says the files hold the line's
// settings; anything no line writes as a note stands for a line whose
// settings never reached the files. False when they cannot be settled yet.
bool SettleKeptRows(CSQLite& db, const NoteEntry& found, const std::string& filesMark) {
    std::string kept;
    if (db.GetKeptNtripCfgToken(kept) != 0) {
        RTK_LOGE("credentials written ahead of their settings not settled: the database cannot be read");
        return false;
    }
    switch (found.kind) {
        case NoteEntry::Kind::kNone:
            return true;
        case NoteEntry::Kind::kNote:
            if (kept.empty() || kept != found.note.token) {
                return true;  // its line never committed its row
            }
            if (found.note.mark == filesMark) {
                db.ForgetNtripCfgRows();
                return true;
            }
            return PutBack(db);
        case NoteEntry::Kind::kOdd:
            if (!kept.empty() && !PutBack(db)) {
                return false;
            }
            RTK_LOGW("%s held %s, which is no note: removed", NotePath().c_str(), found.what.c_str());
            return true;
        case NoteEntry::Kind::kUnreadable:
            // What a line wrote there may tell that its settings were
            // saved: its rows wait until it can be read.
            if (!kept.empty()) {
                RTK_LOGE("%s unreadable: %s; credentials written ahead of their settings wait until it can be read",
                         NotePath().c_str(), found.what.c_str());
                return false;
            }
            RTK_LOGW("%s unreadable: %s; no credentials wait on it: removed", NotePath().c_str(), found.what.c_str());
            return true;
    }
    return false;
}

// Whatever stands at the note's path, left by a line cut short (a crash),
// by a line whose rows could not be put back, or by anyone who may write
// the folder, is settled and removed; false, the entry left, when it
// cannot be settled yet (the next line or start tries again).
bool Settle(CSQLite& db, const std::string& filesMark) {
    const NoteEntry found = FindNote();
    if (found.kind == NoteEntry::Kind::kNone) {
        return true;
    }
    if (!SettleKeptRows(db, found, filesMark)) {
        return false;
    }
    RemoveNote();
    return true;
}

// The row of a command, written ahead of its settings.
class CredentialsAhead final : public CfgCompanion {
public:
    CredentialsAhead(CSQLite& db, CSQLite::WriteLock& lock, const NtripCfg_t& row) : db_(db), lock_(lock), row_(row) {}

    bool Ahead(const std::string& mark) override {
        const std::string token = NewNoteToken();
        if (!WriteNote({token, mark})) {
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
