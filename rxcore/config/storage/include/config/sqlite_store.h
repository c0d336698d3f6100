#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct sqlite3;

// Credentials of one caster and link type (table NTRIPCFG).
struct NtripCfg_t {
    std::string type;     // "kcs" the maker's caster service, "ntrip" NTRIP casters
    std::string address;  // caster address and port joined by a colon
    std::string basePassword;
    std::string roverUser;
    std::string roverPassword;
};

// A user of the web application (table WEBUSER).
struct WebUser_t {
    int userId = 0;
    int groupId = 0;
    int priority = 0;
    std::string name;
    std::string password;
    std::string alias;
};

// The caster credentials kept: the two address lists of casters a command
// grows (ten entries each) and the casters now set, with room to spare.
inline constexpr size_t kNtripCfgRowsMax = 32;

// Table kinds for createTable.
inline constexpr int kNtripCfgTableKind = 0x1080;
inline constexpr int kWebUserTableKind = 0x1090;

// The process-wide store of caster credentials and web users over
// /data/misc/korvan/korvan.db (mode 0600). Every value reaches SQLite as a
// bound parameter, so any text round-trips unchanged. Operations return 0 on
// success (look-ups: a row was found) and -1 on any failure; SQLite
// serialises the callers' threads on its connection.
class CSQLite {
public:
    // Opens the database and creates both tables on first use.
    static CSQLite* GetInstance();
    ~CSQLite();
    CSQLite(const CSQLite&) = delete;
    CSQLite& operator=(const CSQLite&) = delete;

    // Creates a table under a plain name (letters, digits, "_") with the
    // columns of its kind: 0, or -1 for an unknown kind, another name or a
    // failed statement.
    static int createTable(sqlite3* db, const char* name, int kind);
    // NTRIPCFG, then WEBUSER.
    static int initDatabase(sqlite3* db);

    // The row of an address and type; out's type is the argument as given.
    // -1 when either is empty or there is no such row.
    int GetNtripCfg(NtripCfg_t& out, const std::string& addr, const std::string& type);
    // Inserts or merges the row of cfg's address and type: a base password
    // replaces the stored one when not empty, the rover user and password
    // replace the stored pair only together and both not empty, so neither
    // side's credentials erase the other's. A new row is written only when it
    // gets one of the two. -1, the table as it was, when the address or type
    // is empty or a statement fails. The merged row replaces every row of its
    // address and type (a database an earlier version wrote may hold two) as
    // the newest, and the table keeps the kNtripCfgRowsMax rows stored last.
    int UpdateNtripCfg(const NtripCfg_t& cfg);

    // The database's write lock, taken when it is made (other connections'
    // locks are waited for up to kWriteLockWaitMs) and held until Commit;
    // what was written meanwhile and is not committed is rolled back when it
    // goes. Meant for the one thread that writes the database; other
    // threads' statements on the connection meanwhile belong to it.
    class WriteLock {
    public:
        static constexpr int kWriteLockWaitMs = 2000;

        explicit WriteLock(sqlite3* db);
        ~WriteLock();
        WriteLock(const WriteLock&) = delete;
        WriteLock& operator=(const WriteLock&) = delete;

        // The lock was taken.
        explicit operator bool() const { return held_; }
        // Makes what was written durable and lets the lock go; false, all of
        // it rolled back, when that fails (the disk full, say).
        bool Commit();

    private:
        sqlite3* db_;
        bool held_ = false;
    };
    // Takes the database's write lock; a command takes it before it writes
    // anything else it stores together with the database's rows.
    WriteLock LockForWriting() { return WriteLock(db_); }
    // The credential rows as they were before a command wrote its caster's
    // row ahead of the settings that name it (table NTRIPCFG_KEPT), under
    // the command's token, until the settings are saved or it is known at a
    // start that they were not:
    // Keeps every row as it is now under the token, replacing what was
    // kept; meant for the write lock's transaction, before the row is
    // written. -1, nothing kept, when it fails.
    int KeepNtripCfgRows(const std::string& token);
    // The token of the rows kept (empty when none are); -1 when it cannot be
    // read.
    int GetKeptNtripCfgToken(std::string& token);
    // Gives NTRIPCFG back the rows kept and lets them go, in a write lock of
    // its own; -1, nothing changed, when it fails.
    int PutBackNtripCfgRows();
    // Lets the rows kept go (they hold old passwords).
    int ForgetNtripCfgRows();

    // Deletes the rows of an address and type (an empty type matches empty
    // text); -1 for an empty address.
    int DelNtripCfg(const std::string& addr, const std::string& type);

    int GetWebUser(const std::string& name, WebUser_t& out);
    // Inserts the user, or merges into the stored one the password and alias
    // that are not empty and the group and priority that are not 0.
    int UpdateWebUser(const WebUser_t& user);
    int DelWebUser(const std::string& name);
    // Replaces list with every user; returns their number minus one (-1 for
    // none or on failure).
    int GetAllWebUsers(std::vector<WebUser_t>& list);

    // Empties NTRIPCFG or WEBUSER; -1 for any other name.
    int ClearTable(const std::string& name);
    // Empties both tables.
    int ClearAll();

private:
    CSQLite();

    sqlite3* db_ = nullptr;
};
