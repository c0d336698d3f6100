#include "config/sqlite_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "logging/logger_helper.h"
#include "logging/own_entry.h"
#include "logging/sys_path.h"
#include "own_files_vfs.h"
#include "sql_statement.h"
#include "taskkit/file_writer.h"
#include "taskkit/unique_fd.h"

using rx::config::ExecuteSql;
using rx::config::SqlStatement;

namespace {

constexpr const char* kDatabasePath = "/data/misc/korvan/korvan.db";
constexpr mode_t kDatabaseMode = 0600;  // it holds passwords

// The store's tables: kind, name and column list (quoted names, a tab, the
// type; commas without blanks), as they stand in the database's schema.
struct TableDef {
    int kind;
    const char* name;
    const char* columns;
};
constexpr TableDef kTables[] = {
    {kNtripCfgTableKind, "NTRIPCFG",
     "\"TYPE\"\tTEXT NOT NULL,\"ADDR\"\tTEXT NOT NULL,\"BPWD\"\tTEXT,\"RUSER\"\tTEXT,\"RPWD\"\tTEXT"},
    {kWebUserTableKind, "WEBUSER",
     "\"USERID\"\tINTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,\"UNAME\"\tTEXT NOT NULL UNIQUE,"
     "\"PASSWD\"\tTEXT,\"ALIAS\"\tTEXT,\"GROUPID\"\tINTEGER DEFAULT 0,\"PRIORITY\"\tINTEGER DEFAULT 0"},
};

// The rows of NTRIPCFG as they were before a command wrote its caster's row
// ahead of its settings: each with its rowid (which orders them), and one
// row without, holding the command's token.
constexpr const char* kKeptRowsTable =
    "CREATE TABLE IF NOT EXISTS NTRIPCFG_KEPT (\"KEPTROW\"\tINTEGER,\"TOKEN\"\tTEXT,\"TYPE\"\tTEXT,\"ADDR\"\tTEXT,"
    "\"BPWD\"\tTEXT,\"RUSER\"\tTEXT,\"RPWD\"\tTEXT)";

const TableDef* FindTable(auto matches) {
    const auto table = std::ranges::find_if(kTables, matches);
    return table == std::end(kTables) ? nullptr : table;
}

// A table name goes into statement text (it cannot be bound), so only plain
// identifiers are taken.
bool IsPlainName(const char* name) {
    return name != nullptr && *name != '\0' && !std::isdigit(static_cast<unsigned char>(*name)) &&
           std::all_of(name, name + std::strlen(name),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Opens the database file owner-only before SQLite does (SQLite gives its
// journals the database file's mode), making it when missing. A regular
// file there is the database, whatever other names it has (it then gets a
// name of its own, its content kept). Anything else there is no database:
// it is refused and left as it is, since it may be the way to where the
// database went; the store then runs without one, as when SQLite cannot
// open it.
bool OpenOwnerOnly(const std::string& path) {
    const aht::UniqueFd file = aht::OpenKeptFile(path, kDatabaseMode);
    if (!file) {
        const int error = errno;
        RTK_LOGE("%s left as it is, no database opened there: %s", path.c_str(), rx::WhyNotOwn(path, error).c_str());
        return false;
    }
    if (::fchmod(file.get(), kDatabaseMode) != 0) {
        RTK_LOGW("cannot restrict %s to its owner", path.c_str());
    }
    return true;
}

enum class Lookup { Found, Missing, Failed };

// Runs a prepared look-up and hands its first row to `read`.
template <class Read>
Lookup FirstRow(SqlStatement& query, Read read) {
    switch (query.Next()) {
        case SqlStatement::Step::Row:
            read(query);
            return Lookup::Found;
        case SqlStatement::Step::Done:
            return Lookup::Missing;
        default:
            return Lookup::Failed;
    }
}

// The newest row of the address and type: a database an earlier version
// wrote may hold more than one.
Lookup FindNtripCfg(sqlite3* db, NtripCfg_t& out, const std::string& addr, const std::string& type) {
    SqlStatement query(db,
                       "SELECT ADDR, BPWD, RUSER, RPWD FROM NTRIPCFG WHERE ADDR = ? AND TYPE = ? ORDER BY rowid DESC");
    if (!query.Bind(addr, type)) {
        return Lookup::Failed;
    }
    return FirstRow(query, [&](const SqlStatement& row) {
        out = {type, row.Text(0), row.Text(1), row.Text(2), row.Text(3)};
    });
}

constexpr const char* kSelectWebUsers = "SELECT USERID, UNAME, PASSWD, ALIAS, GROUPID, PRIORITY FROM WEBUSER";

WebUser_t ReadWebUser(const SqlStatement& row) {
    return {row.Int(0), row.Int(4), row.Int(5), row.Text(1), row.Text(2), row.Text(3)};
}

Lookup FindWebUser(sqlite3* db, WebUser_t& out, const std::string& name) {
    SqlStatement query(db, (std::string(kSelectWebUsers) + " WHERE UNAME = ?").c_str());
    if (!query.Bind(name)) {
        return Lookup::Failed;
    }
    return FirstRow(query, [&](const SqlStatement& row) { out = ReadWebUser(row); });
}

// Runs `write` in a savepoint of its own: all its statements kept and true,
// or none of them and false. Outside a transaction the savepoint is one.
template <class Write>
bool InSavepoint(sqlite3* db, Write write) {
    if (db == nullptr) {
        return false;
    }
    const bool outermost = sqlite3_get_autocommit(db) != 0;
    if (ExecuteSql(db, "SAVEPOINT rows") != 0) {
        return false;
    }
    if (write() && ExecuteSql(db, "RELEASE rows") == 0) {
        return true;
    }
    if (!outermost) {
        ExecuteSql(db, "ROLLBACK TO rows");
        ExecuteSql(db, "RELEASE rows");
    } else if (sqlite3_get_autocommit(db) == 0) {
        ExecuteSql(db, "ROLLBACK");
    }
    return false;
}

// The connection's wait for other connections' locks, changed while this
// lives.
class BusyWait {
public:
    BusyWait(sqlite3* db, int ms) : db_(db), before_(WaitOf(db)) { sqlite3_busy_timeout(db_, ms); }
    ~BusyWait() { sqlite3_busy_timeout(db_, before_); }
    BusyWait(const BusyWait&) = delete;
    BusyWait& operator=(const BusyWait&) = delete;

private:
    static int WaitOf(sqlite3* db) {
        int ms = 0;
        SqlStatement query(db, "PRAGMA busy_timeout");
        if (query.Bind()) {
            FirstRow(query, [&ms](const SqlStatement& row) { ms = row.Int(0); });
        }
        return ms;
    }

    sqlite3* db_;
    int before_;
};

void RollBackOpenTransaction(sqlite3* db) {
    if (sqlite3_get_autocommit(db) == 0) {
        ExecuteSql(db, "ROLLBACK");
    }
}

int ClearTableDef(sqlite3* db, const TableDef& table) {
    return ExecuteSql(db, (std::string("DELETE FROM ") + table.name).c_str());
}

}  // namespace

CSQLite* CSQLite::GetInstance() {
    static CSQLite instance;
    return &instance;
}

CSQLite::CSQLite() {
    const std::string path = rx::SysPath(kDatabasePath);
    if (!OpenOwnerOnly(path) ||
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                        rx::config::OwnFilesVfsName()) != SQLITE_OK) {
        RTK_LOGE("SQLite Open failed.");
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    // Another process reading the database holds the schema's change back
    // for a moment.
    const BusyWait wait(db_, WriteLock::kWriteLockWaitMs);
    initDatabase(db_);
    ExecuteSql(db_, kKeptRowsTable);
}

CSQLite::~CSQLite() { sqlite3_close(db_); }

int CSQLite::createTable(sqlite3* db, const char* name, int kind) {
    const TableDef* table = FindTable([kind](const TableDef& def) { return def.kind == kind; });
    if (table == nullptr || !IsPlainName(name)) {
        return -1;
    }
    const std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + name + " (" + table->columns + ")";
    return ExecuteSql(db, sql.c_str());
}

int CSQLite::initDatabase(sqlite3* db) {
    int result = 0;
    for (const TableDef& table : kTables) {
        result |= createTable(db, table.name, table.kind);
    }
    return result;
}

int CSQLite::GetNtripCfg(NtripCfg_t& out, const std::string& addr, const std::string& type) {
    if (addr.empty() || type.empty()) {
        return -1;
    }
    return FindNtripCfg(db_, out, addr, type) == Lookup::Found ? 0 : -1;
}

int CSQLite::UpdateNtripCfg(const NtripCfg_t& cfg) {
    if (cfg.address.empty() || cfg.type.empty()) {
        return -1;
    }
    const bool hasBase = !cfg.basePassword.empty();
    const bool hasRover = !cfg.roverUser.empty() && !cfg.roverPassword.empty();
    const auto write = [&] {
        NtripCfg_t row{cfg.type, cfg.address, {}, {}, {}};
        const Lookup stored = FindNtripCfg(db_, row, cfg.address, cfg.type);
        if (stored == Lookup::Failed) {
            return false;
        }
        if (stored == Lookup::Missing && !hasBase && !hasRover) {
            return true;
        }
        if (hasBase) {
            row.basePassword = cfg.basePassword;
        }
        if (hasRover) {
            row.roverUser = cfg.roverUser;
            row.roverPassword = cfg.roverPassword;
        }
        // The merged row alone, as the newest, so that the rows kept are those
        // stored last.
        return ExecuteSql(db_, "DELETE FROM NTRIPCFG WHERE ADDR = ? AND TYPE = ?", row.address, row.type) == 0 &&
               ExecuteSql(db_, "INSERT INTO NTRIPCFG ( TYPE, ADDR, BPWD, RUSER, RPWD ) VALUES ( ?, ?, ?, ?, ? )",
                          row.type, row.address, row.basePassword, row.roverUser, row.roverPassword) == 0 &&
               ExecuteSql(db_,
                          "DELETE FROM NTRIPCFG WHERE rowid NOT IN (SELECT rowid FROM NTRIPCFG ORDER BY rowid DESC "
                          "LIMIT ?)",
                          static_cast<int>(kNtripCfgRowsMax)) == 0;
    };
    return InSavepoint(db_, write) ? 0 : -1;
}

CSQLite::WriteLock::WriteLock(sqlite3* db) : db_(db) {
    if (db_ == nullptr) {
        return;
    }
    // Exclusive at once: committing then waits for no reader.
    const BusyWait wait(db_, kWriteLockWaitMs);
    held_ = ExecuteSql(db_, "BEGIN EXCLUSIVE") == 0;
}

CSQLite::WriteLock::~WriteLock() {
    if (held_) {
        RollBackOpenTransaction(db_);
    }
}

bool CSQLite::WriteLock::Commit() {
    if (!held_) {
        return false;
    }
    held_ = false;
    if (ExecuteSql(db_, "COMMIT") == 0) {
        return true;
    }
    RollBackOpenTransaction(db_);
    return false;
}

int CSQLite::KeepNtripCfgRows(const std::string& token) {
    const auto keep = [&] {
        return ExecuteSql(db_, kKeptRowsTable) == 0 && ExecuteSql(db_, "DELETE FROM NTRIPCFG_KEPT") == 0 &&
               ExecuteSql(db_, "INSERT INTO NTRIPCFG_KEPT ( TOKEN ) VALUES ( ? )", token) == 0 &&
               ExecuteSql(db_,
                          "INSERT INTO NTRIPCFG_KEPT ( KEPTROW, TYPE, ADDR, BPWD, RUSER, RPWD ) "
                          "SELECT rowid, TYPE, ADDR, BPWD, RUSER, RPWD FROM NTRIPCFG") == 0;
    };
    return InSavepoint(db_, keep) ? 0 : -1;
}

int CSQLite::GetKeptNtripCfgToken(std::string& token) {
    token.clear();
    // The table is made at the open, or by the first rows kept: without it
    // no rows are kept.
    SqlStatement table(db_, "SELECT 1 FROM sqlite_master WHERE name = 'NTRIPCFG_KEPT'");
    if (!table.Bind()) {
        return -1;
    }
    switch (FirstRow(table, [](const SqlStatement&) {})) {
        case Lookup::Missing:
            return 0;
        case Lookup::Failed:
            return -1;
        case Lookup::Found:
            break;
    }
    SqlStatement query(db_, "SELECT TOKEN FROM NTRIPCFG_KEPT WHERE KEPTROW IS NULL");
    if (!query.Bind()) {
        return -1;
    }
    return FirstRow(query, [&token](const SqlStatement& row) { token = row.Text(0); }) == Lookup::Failed ? -1 : 0;
}

int CSQLite::PutBackNtripCfgRows() {
    WriteLock lock(db_);
    const bool back =
        lock && ExecuteSql(db_, "DELETE FROM NTRIPCFG") == 0 &&
        ExecuteSql(db_,
                   "INSERT INTO NTRIPCFG ( rowid, TYPE, ADDR, BPWD, RUSER, RPWD ) SELECT KEPTROW, TYPE, ADDR, BPWD, "
                   "RUSER, RPWD FROM NTRIPCFG_KEPT WHERE KEPTROW IS NOT NULL") == 0 &&
        ExecuteSql(db_, "DELETE FROM NTRIPCFG_KEPT") == 0 && lock.Commit();
    return back ? 0 : -1;
}

int CSQLite::ForgetNtripCfgRows() {
    WriteLock lock(db_);
    return lock && ExecuteSql(db_, "DELETE FROM NTRIPCFG_KEPT") == 0 && lock.Commit() ? 0 : -1;
}

int CSQLite::DelNtripCfg(const std::string& addr, const std::string& type) {
    if (addr.empty()) {
        return -1;
    }
    return ExecuteSql(db_, "DELETE FROM NTRIPCFG WHERE ADDR = ? AND TYPE = ?", addr, type);
}

int CSQLite::GetWebUser(const std::string& name, WebUser_t& out) {
    if (name.empty()) {
        return -1;
    }
    return FindWebUser(db_, out, name) == Lookup::Found ? 0 : -1;
}

int CSQLite::UpdateWebUser(const WebUser_t& user) {
    if (user.name.empty()) {
        return -1;
    }
    WebUser_t row;
    switch (FindWebUser(db_, row, user.name)) {
        case Lookup::Missing:
            return ExecuteSql(
                db_, "INSERT INTO WEBUSER ( UNAME, PASSWD, ALIAS, GROUPID, PRIORITY ) VALUES ( ?, ?, ?, ?, ? )",
                user.name, user.password, user.alias, user.groupId, user.priority);
        case Lookup::Found:
            break;
        default:
            return -1;
    }
    if (!user.password.empty()) {
        row.password = user.password;
    }
    if (!user.alias.empty()) {
        row.alias = user.alias;
    }
    if (user.groupId != 0) {
        row.groupId = user.groupId;
    }
    if (user.priority != 0) {
        row.priority = user.priority;
    }
    return ExecuteSql(db_, "UPDATE WEBUSER SET PASSWD = ?, ALIAS = ?, GROUPID = ?, PRIORITY = ? WHERE UNAME = ?",
                      row.password, row.alias, row.groupId, row.priority, row.name);
}

int CSQLite::DelWebUser(const std::string& name) {
    if (name.empty()) {
        return -1;
    }
    return ExecuteSql(db_, "DELETE FROM WEBUSER WHERE UNAME = ?", name);
}

int CSQLite::GetAllWebUsers(std::vector<WebUser_t>& list) {
    list.clear();
    SqlStatement query(db_, kSelectWebUsers);
    if (!query.Bind()) {
        return -1;
    }
    SqlStatement::Step step;
    while ((step = query.Next()) == SqlStatement::Step::Row) {
        list.push_back(ReadWebUser(query));
    }
    if (step == SqlStatement::Step::Failed) {
        list.clear();
    }
    return static_cast<int>(list.size()) - 1;
}

int CSQLite::ClearTable(const std::string& name) {
    const TableDef* table = FindTable([&name](const TableDef& def) { return name == def.name; });
    return table == nullptr ? -1 : ClearTableDef(db_, *table);
}

int CSQLite::ClearAll() {
    int result = 0;
    for (const TableDef& table : kTables) {
        result |= ClearTableDef(db_, table);
    }
    return result;
}
