#pragma once

#include "config/sqlite_store.h"

class CRtkCfg;
class CfgChanges;

namespace rx::config {

// A command's settings (rtk.conf) and its caster's credentials (korvan.db)
// are stored both or neither, across a crash or power cut as across an
// error. The row is committed first, with the rows as they were kept beside
// it, and a note (korvan.db-ahead, owner only) names that commit and the
// mark of the settings it goes with; then rtk.conf is saved, and the note
// and the rows kept go. A crash in between leaves the row ahead of its
// settings: the next start (or the next such command) finds the note, and
// unless the files hold the settings gives the table back the rows kept.
// A row standing in for another of the same caster, whose old credentials
// the old settings use, is thus never left without its settings.

// Stores the changes and the row together; false, rtk.conf, the store and
// the table as they were, when either cannot be stored (also when what an
// earlier command left ahead cannot be settled first).
bool StoreWithCredentials(CRtkCfg& cfg, CSQLite& db, const CfgChanges& changes, const NtripCfg_t& row);

// At the start, once both stores are loaded: settles what a command that
// was cut short left ahead, by what the files held when loaded. Whatever
// else stands at the note's path (a directory, a FIFO, a socket, a link, a
// file not of the note's form) counts as a command whose settings were not
// saved: the rows kept go back, the entry goes (never followed, a directory
// with what it holds) and the log tells what it was. A command does the
// same first. False (logged, the entry kept for the next start or command)
// when it cannot be settled: the database cannot be read or the rows put
// back, or a note that credentials wait on cannot be read.
bool SettleCredentialsAhead(CRtkCfg& cfg, CSQLite& db);

}  // namespace rx::config
