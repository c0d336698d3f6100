/*
 * Runs the credential and web-user store on a real database under a temporary system root and
 * judges the outcome from outside, through the sqlite3 shell or a second connection. A test takes
 * the store from Store(), writes through it, and compares rows, return codes or file permissions
 * with what it expects. The outside view matters because an answer from the store alone could hide
 * a wrong table. Update, get and delete calls answer 0 on success and -1 on refusal or failure.
 * Any state the store should find on disk has to be prepared before Store() is first called.
 */
#include "config/sqlite_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "testkit/file_attack.h"
#include "testkit/temp_dir.h"

// posix_spawnp takes the child's environment as an argument, and POSIX leaves it to the program to
// declare this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;

class SqliteStore : public ::testing::Test {
protected:
    // The body runs once the members below are initialised, so db already holds its path. SQLite
    // creates a missing database file but no missing folder, hence this step.
    SqliteStore() { fs::create_directories(db.parent_path()); }

    CSQLite& Store() { return *CSQLite::GetInstance(); }

    // What the sqlite3 shell prints for a statement on the database.
    std::string Shell(const std::string& sql) {
        const fs::path output = root / "shell.txt";
        // The child's standard output goes straight to the file, emptied by O_TRUNC on each call
        // so that one statement's output cannot run into the next. Standard error stays with the
        // test's own output.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // argv needs writable char pointers, so the path and the statement are copied into strings
        // that live until the child has ended.
        std::string dbPath = db.string();
        std::string statement = sql;
        char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-batch"), dbPath.data(), statement.data(),
                        nullptr};
        pid_t pid = 0;
        int status = -1;
        // posix_spawnp returns an error number, 0 meaning success. The && order matters: waitpid
        // runs only when there is a child, and status is examined only once waitpid has filled it
        // in.
        const bool ran = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ) == 0 &&
                         waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns a string.
        EXPECT_TRUE(ran) << sql;
        return testkit::ReadFile(output);
    }

    // A second connection of the test's own.
    sqlite3* OpenOwn() {
        // The caller closes the connection. Until then, a transaction left open on it can block
        // the store.
        sqlite3* connection = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &connection));
        return connection;
    }

    // root is declared before db because members are initialised in order of declaration and db's
    // path is built from it.
    testkit::SysRoot root;
    const fs::path db = root.at("/data/misc/korvan/korvan.db");
};

TEST_F(SqliteStore, TablesHaveTheirColumnLists) {
    Store();
    // sqlite_master keeps the column list as it was typed, tabs and quotes included, so even a
    // change of spacing in the store's statement fails here.
    EXPECT_EQ(
        "CREATE TABLE NTRIPCFG (\"TYPE\"\tTEXT NOT NULL,\"ADDR\"\tTEXT NOT NULL,\"BPWD\"\tTEXT,\"RUSER\"\tTEXT,"
        "\"RPWD\"\tTEXT)\n"
        "CREATE TABLE WEBUSER (\"USERID\"\tINTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,\"UNAME\"\tTEXT NOT "
        "NULL UNIQUE,\"PASSWD\"\tTEXT,\"ALIAS\"\tTEXT,\"GROUPID\"\tINTEGER DEFAULT 0,\"PRIORITY\"\tINTEGER DEFAULT "
        "0)\n",
        Shell("SELECT sql FROM sqlite_master WHERE name IN ('NTRIPCFG', 'WEBUSER') ORDER BY name"));
}

TEST_F(SqliteStore, BaseAndRoverCredentialsMergeWithoutErasingEachOther) {
    CSQLite& store = Store();
    const std::string caster = "caster.example:2101";
    EXPECT_EQ(0, store.UpdateNtripCfg({"ntrip", caster, "base1", "", ""}));
    EXPECT_EQ(0, store.UpdateNtripCfg({"ntrip", caster, "", "rover", "rpw"}));
    // Accepted with 0 but without effect: an empty password means the pair is incomplete, and the
    // row below still shows rover and rpw.
    EXPECT_EQ(0, store.UpdateNtripCfg({"ntrip", caster, "", "lonely", ""}));  // a user needs its password
    EXPECT_EQ(0, store.UpdateNtripCfg({"kcs", caster, "", "user", ""}));      // nothing to store
    // The two halves are judged separately: base2 is stored, while the user without a password is
    // left out and its column stays empty.
    EXPECT_EQ(0, store.UpdateNtripCfg({"kcs", "other:2101", "base2", "half", ""}));
    EXPECT_EQ(-1, store.UpdateNtripCfg({"", caster, "b", "", ""}));
    EXPECT_EQ(-1, store.UpdateNtripCfg({"ntrip", "", "b", "", ""}));

    EXPECT_EQ("kcs|other:2101|base2||\nntrip|caster.example:2101|base1|rover|rpw\n",
              Shell("SELECT TYPE, ADDR, BPWD, RUSER, RPWD FROM NTRIPCFG ORDER BY TYPE"));

    NtripCfg_t cfg;
    ASSERT_EQ(0, store.GetNtripCfg(cfg, caster, "ntrip"));
    EXPECT_EQ("ntrip", cfg.type);
    EXPECT_EQ(caster, cfg.address);
    EXPECT_EQ("base1", cfg.basePassword);
    EXPECT_EQ("rover", cfg.roverUser);
    EXPECT_EQ("rpw", cfg.roverPassword);
    // The earlier kcs update for this caster had nothing to store, so it made no row, although it
    // answered 0.
    EXPECT_EQ(-1, store.GetNtripCfg(cfg, caster, "kcs"));
    EXPECT_EQ(-1, store.GetNtripCfg(cfg, "", "ntrip"));
}

TEST_F(SqliteStore, QuotesAndStatementTextAreStoredVerbatim) {
    CSQLite& store = Store();
    const NtripCfg_t tricky{"ntrip", "x' OR '1'='1:2101", "p'); DROP TABLE NTRIPCFG; --", "O'Brien", "\"q\"'"};
    ASSERT_EQ(0, store.UpdateNtripCfg(tricky));
    ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "plain:2101", "b", "", ""}));

    NtripCfg_t back;
    ASSERT_EQ(0, store.GetNtripCfg(back, tricky.address, "ntrip"));
    EXPECT_EQ(tricky.basePassword, back.basePassword);
    EXPECT_EQ(tricky.roverUser, back.roverUser);
    EXPECT_EQ(tricky.roverPassword, back.roverPassword);
    // The quotes are part of the value. This address lacks the stored one's :2101 ending, so as
    // plain text it equals no row; read as SQL, its OR could have matched one.
    EXPECT_EQ(-1, store.GetNtripCfg(back, "x' OR '1'='1", "ntrip"));
    EXPECT_EQ("2\n", Shell("SELECT COUNT(*) FROM NTRIPCFG"));

    // Deleting what is not there counts as success, so the row count, not the return code, shows
    // that nothing was removed.
    EXPECT_EQ(0, store.DelNtripCfg("plain:2101' OR '1'='1", "ntrip"));
    EXPECT_EQ("2\n", Shell("SELECT COUNT(*) FROM NTRIPCFG"));
    // A table name cannot be bound as a statement parameter, so ClearTable has to refuse names
    // itself; a refused name leaves the rows as they were.
    EXPECT_EQ(-1, store.ClearTable("NTRIPCFG; DROP TABLE WEBUSER"));
    EXPECT_EQ(-1, store.ClearTable("sqlite_master"));
    EXPECT_EQ("2\n", Shell("SELECT COUNT(*) FROM NTRIPCFG"));
}

TEST_F(SqliteStore, DeletingMatchesAddressAndTypeExactly) {
    CSQLite& store = Store();
    ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "a:1", "b", "", ""}));
    // Inserted through the shell because UpdateNtripCfg refuses an empty type.
    Shell("INSERT INTO NTRIPCFG (TYPE, ADDR, BPWD) VALUES ('', 'a:1', 'untyped')");

    EXPECT_EQ(-1, store.DelNtripCfg("", "ntrip"));
    // An empty type is a value to match, not a wildcard: the untyped row goes and the ntrip row
    // with the same address stays. An empty address is refused.
    EXPECT_EQ(0, store.DelNtripCfg("a:1", ""));
    EXPECT_EQ("ntrip\n", Shell("SELECT TYPE FROM NTRIPCFG"));
    EXPECT_EQ(0, store.ClearTable("NTRIPCFG"));
    EXPECT_EQ("0\n", Shell("SELECT COUNT(*) FROM NTRIPCFG"));
}

TEST_F(SqliteStore, WebUsersMergeAndList) {
    CSQLite& store = Store();
    // Starts with one element to show that the list is emptied even when the answer is -1.
    std::vector<WebUser_t> users{WebUser_t{}};
    EXPECT_EQ(-1, store.GetAllWebUsers(users));
    EXPECT_TRUE(users.empty());

    // The leading 0 is the user id, which the database assigns itself: admin, stored first, reads
    // back as 1. Group 2 and priority 3 follow.
    ASSERT_EQ(0, store.UpdateWebUser({0, 2, 3, "admin", "secret", "Admin"}));
    ASSERT_EQ(0, store.UpdateWebUser({0, 0, 0, "guest", "", ""}));
    ASSERT_EQ(0, store.UpdateWebUser({0, 0, 0, "o'neil", "pw'", "x"}));
    // Zero and empty fields mean "keep what is stored": priority goes from 3 to 7, while group 2,
    // the password and the alias survive.
    EXPECT_EQ(0, store.UpdateWebUser({0, 0, 7, "admin", "", ""}));  // only the priority changes
    EXPECT_EQ(-1, store.UpdateWebUser({0, 1, 1, "", "pw", ""}));

    WebUser_t admin;
    ASSERT_EQ(0, store.GetWebUser("admin", admin));
    EXPECT_EQ(1, admin.userId);
    EXPECT_EQ(2, admin.groupId);
    EXPECT_EQ(7, admin.priority);
    EXPECT_EQ("secret", admin.password);
    EXPECT_EQ("Admin", admin.alias);

    // The answer is one less than the number of users, 2 for three of them and -1 for none, so the
    // count is taken from the vector.
    EXPECT_EQ(2, store.GetAllWebUsers(users));
    ASSERT_EQ(3u, users.size());
    EXPECT_EQ("o'neil", users[2].name);
    EXPECT_EQ("pw'", users[2].password);

    EXPECT_EQ(0, store.DelWebUser("guest"));
    EXPECT_EQ(-1, store.GetWebUser("guest", admin));
    EXPECT_EQ(0, store.ClearAll());
    EXPECT_EQ(-1, store.GetAllWebUsers(users));
}

TEST_F(SqliteStore, AFailedStatementIsReportedAsFailure) {
    CSQLite& store = Store();
    ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "a:1", "b", "", ""}));
    sqlite3* other = OpenOwn();
    // An exclusive transaction keeps other connections from reading as well as writing, so the
    // lookup fails too. Its -1 is the same answer as for a row that does not exist.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));

    NtripCfg_t cfg;
    EXPECT_EQ(-1, store.UpdateNtripCfg({"ntrip", "b:2", "new", "", ""}));
    EXPECT_EQ(-1, store.GetNtripCfg(cfg, "a:1", "ntrip"));
    EXPECT_EQ(-1, store.DelNtripCfg("a:1", "ntrip"));
    EXPECT_EQ(-1, store.UpdateWebUser({0, 0, 0, "admin", "pw", ""}));
    EXPECT_EQ(-1, store.ClearAll());

    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr));
    sqlite3_close(other);
    EXPECT_EQ(0, store.UpdateNtripCfg({"ntrip", "b:2", "new", "", ""}));
    // a:1 is still there, so the refused delete and clear left nothing behind to take effect
    // later, and the store works again without being reopened.
    EXPECT_EQ("a:1|b\nb:2|new\n", Shell("SELECT ADDR, BPWD FROM NTRIPCFG ORDER BY ADDR"));
}

// The table has no key, so a database an earlier version wrote may hold
// two rows of one caster: reading finds the newer, and storing the caster's
// credentials merges into it and leaves one row, the newest of the table.
TEST_F(SqliteStore, TwoRowsOfOneCasterBecomeOneNewestRow) {
    CSQLite& store = Store();
    // Written through the shell, since the store's own update would merge the two a:1 rows. Row
    // ids rise in the order of the list, which makes 'newer' the later one.
    Shell("INSERT INTO NTRIPCFG (TYPE, ADDR, BPWD, RUSER, RPWD) VALUES ('ntrip', 'a:1', 'old', 'u1', 'p1'), "
          "('ntrip', 'a:1', 'newer', 'u2', 'p2'), ('ntrip', 'b:2', 'b', '', '')");
    NtripCfg_t cfg;
    ASSERT_EQ(0, store.GetNtripCfg(cfg, "a:1", "ntrip"));
    EXPECT_EQ("newer", cfg.basePassword);

    EXPECT_EQ(0, store.UpdateNtripCfg({"ntrip", "a:1", "", "u3", "p3"}));
    // The empty base password keeps "newer" from the later row, and u3 and p3 replace u2 and p2.
    // The merged row moves behind b:2, so row id order is also the order of storing.
    EXPECT_EQ("b:2|b||\na:1|newer|u3|p3\n", Shell("SELECT ADDR, BPWD, RUSER, RPWD FROM NTRIPCFG ORDER BY rowid"));
}

// A database an earlier version wrote may hold more rows than are kept:
// any write of credentials keeps those stored last, the caster just stored
// among them.
TEST_F(SqliteStore, EveryWriteKeepsTheRowsStoredLast) {
    CSQLite& store = Store();
    std::string rows;
    // Builds one INSERT with forty rows, c0 oldest and c39 newest.
    for (int i = 0; i < 40; ++i) {
        rows += std::string(i == 0 ? "" : ", ") + "('ntrip', 'c" + std::to_string(i) + ":1', 'pw', '', '')";
    }
    Shell("INSERT INTO NTRIPCFG (TYPE, ADDR, BPWD, RUSER, RPWD) VALUES " + rows);

    EXPECT_EQ(0, store.UpdateNtripCfg({"ntrip", "c3:1", "new", "", ""}));
    EXPECT_EQ(std::to_string(kNtripCfgRowsMax) + "\n", Shell("SELECT COUNT(*) FROM NTRIPCFG"));
    EXPECT_EQ("c3:1|new\n", Shell("SELECT ADDR, BPWD FROM NTRIPCFG ORDER BY rowid DESC LIMIT 1"));
    // Storing c3 again makes it the newest of the forty. With 32 rows kept, eight go: c0, c1, c2
    // and c4 to c8, which leaves c9 as the oldest. This address depends on the limit and has to
    // change with it.
    EXPECT_EQ("c9:1\n", Shell("SELECT ADDR FROM NTRIPCFG ORDER BY rowid LIMIT 1"));
}

// The write lock is not taken while another connection reads (once the
// wait is over); taken, what is written is kept only by its commit.
TEST_F(SqliteStore, TheWriteLockIsNotTakenWhileAnotherConnectionReadsAndKeepsOnlyWhatItCommits) {
    CSQLite& store = Store();
    ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "a:1", "b", "", ""}));
    sqlite3* reader = OpenOwn();
    // BEGIN alone takes no lock. The SELECT takes a shared one, and the open transaction holds it
    // until COMMIT.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(reader, "BEGIN; SELECT * FROM NTRIPCFG", nullptr, nullptr, nullptr));
    EXPECT_FALSE(store.LockForWriting());
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr));
    sqlite3_close(reader);

    {
        // The inner block ends without Commit(), so the lock's destruction drops the row and frees
        // the database for the next LockForWriting.
        CSQLite::WriteLock lock = store.LockForWriting();
        ASSERT_TRUE(lock);
        EXPECT_EQ(0, store.UpdateNtripCfg({"ntrip", "dropped:1", "b", "", ""}));
    }
    CSQLite::WriteLock lock = store.LockForWriting();
    ASSERT_TRUE(lock);
    EXPECT_EQ(0, store.UpdateNtripCfg({"ntrip", "kept:1", "b", "", ""}));
    EXPECT_TRUE(lock.Commit());
    // The lock object is still in scope here, yet the shell can read: Commit() has already ended
    // the transaction.
    EXPECT_EQ("a:1\nkept:1\n", Shell("SELECT ADDR FROM NTRIPCFG ORDER BY rowid"));
}

// The rows kept under a token are the table as it was, order and all: a
// put-back gives them back whatever was written since (a caster's row
// replaced, an old row trimmed away) and lets them go; a forget only lets
// them go.
TEST_F(SqliteStore, RowsKeptUnderATokenArePutBackAsTheyWere) {
    CSQLite& store = Store();
    std::string rows;
    // Fills the table to its limit, so that one more caster pushes out the oldest row, c0.
    for (int i = 0; i < static_cast<int>(kNtripCfgRowsMax); ++i) {
        rows += std::string(i == 0 ? "" : ", ") + "('ntrip', 'c" + std::to_string(i) + ":1', 'pw', 'u', 'p')";
    }
    Shell("INSERT INTO NTRIPCFG (TYPE, ADDR, BPWD, RUSER, RPWD) VALUES " + rows);
    // The row ids are compared too, because they decide which row counts as newest and which is
    // trimmed first.
    const std::string before = Shell("SELECT rowid, TYPE, ADDR, BPWD, RUSER, RPWD FROM NTRIPCFG ORDER BY rowid");
    std::string token;
    // Nothing kept is no failure: the call answers 0 and gives an empty token.
    ASSERT_EQ(0, store.GetKeptNtripCfgToken(token));
    EXPECT_EQ("", token);

    {
        CSQLite::WriteLock lock = store.LockForWriting();
        // The rows are kept before the updates and under the same lock, so one commit covers both
        // the old rows and the new ones. Kept any later, they would already include the changes to
        // c5.
        ASSERT_EQ(0, store.KeepNtripCfgRows("line-1"));
        ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "c5:1", "", "other", "new"}));
        ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "new:1", "b", "", ""}));
        ASSERT_TRUE(lock.Commit());
    }
    ASSERT_NE(before, Shell("SELECT rowid, TYPE, ADDR, BPWD, RUSER, RPWD FROM NTRIPCFG ORDER BY rowid"));
    ASSERT_EQ(0, store.GetKeptNtripCfgToken(token));
    EXPECT_EQ("line-1", token);

    ASSERT_EQ(0, store.PutBackNtripCfgRows());
    EXPECT_EQ(before, Shell("SELECT rowid, TYPE, ADDR, BPWD, RUSER, RPWD FROM NTRIPCFG ORDER BY rowid"));
    ASSERT_EQ(0, store.GetKeptNtripCfgToken(token));
    EXPECT_EQ("", token);
    EXPECT_EQ("0\n", Shell("SELECT COUNT(*) FROM NTRIPCFG_KEPT"));

    {
        CSQLite::WriteLock lock = store.LockForWriting();
        ASSERT_EQ(0, store.KeepNtripCfgRows("line-2"));
        ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "new:1", "b", "", ""}));
        ASSERT_TRUE(lock.Commit());
    }
    const std::string written = Shell("SELECT rowid, ADDR FROM NTRIPCFG ORDER BY rowid");
    EXPECT_EQ(0, store.ForgetNtripCfgRows());
    EXPECT_EQ("0\n", Shell("SELECT COUNT(*) FROM NTRIPCFG_KEPT")) << "no old password stays";
    // The table is as the second line left it, new:1 included: forgetting empties only
    // NTRIPCFG_KEPT.
    EXPECT_EQ(written, Shell("SELECT rowid, ADDR FROM NTRIPCFG ORDER BY rowid"));
}

TEST_F(SqliteStore, DatabaseAndJournalAreOwnerOnly) {
    // SQLite takes an empty file for an empty database, so the store opens this one and has to
    // narrow its permissions instead of creating it.
    testkit::WriteFile(db, "");
    fs::permissions(db, fs::perms(0644));
    CSQLite& store = Store();
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(db).permissions());

    ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "a:1", "b", "", ""}));
    sqlite3* other = OpenOwn();
    // The journal exists only while a write is under way, so a second connection holds one open
    // long enough to look at it. SQLite gives a journal the permissions of its database file.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN; DELETE FROM NTRIPCFG", nullptr, nullptr, nullptr));
    const fs::path journal = db.string() + "-journal";
    ASSERT_TRUE(fs::exists(journal));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(journal).permissions());
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

// Whatever someone with write access to the store's folder leaves at the
// journal's path while the store is open is removed before SQLite opens the
// journal: a FIFO held every later statement in that open, a link denied
// every write, a second name of a file elsewhere would have had the journal
// written into that file. Nothing a trap aims at changes.
TEST_F(SqliteStore, WhatWasLeftAtTheJournalIsReplacedNeverWrittenThrough) {
    CSQLite& store = Store();
    // A first write shows the store open and working before anything is left at the journal's
    // path.
    ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "before:2101", "b", "", ""}));
    const fs::path journal = db.string() + "-journal";
    EXPECT_EQ(std::vector<std::string>(),
              testkit::TrapsWrittenThrough(journal, root / "outside", [&](testkit::WriteTrap trap) {
                  SCOPED_TRACE(testkit::NameOf(trap));
                  const std::string address = std::string("trap:") + testkit::NameOf(trap);
                  EXPECT_EQ(0, store.UpdateNtripCfg({"ntrip", address, "pw", "", ""}));
                  NtripCfg_t stored;
                  EXPECT_EQ(0, store.GetNtripCfg(stored, address, "ntrip"));
                  EXPECT_EQ("pw", stored.basePassword);
              }));
    // The row stored first plus five from the callback, whose addresses differ by the trap's name
    // and so do not merge.
    EXPECT_EQ("6\n", Shell("SELECT COUNT(*) FROM NTRIPCFG"));
}

TEST_F(SqliteStore, TablesAreCreatedOnlyUnderPlainNamesWithAKnownKind) {
    Store();
    sqlite3* own = OpenOwn();
    // createTable works on the connection it is given, here the test's own, and the shell sees the
    // new table in the same file.
    EXPECT_EQ(0, CSQLite::createTable(own, "NTRIP_COPY", kNtripCfgTableKind));
    EXPECT_EQ(-1, CSQLite::createTable(own, "OTHER", 0x1070));
    EXPECT_EQ(-1, CSQLite::createTable(own, "X (a); DROP TABLE WEBUSER; --", kWebUserTableKind));
    EXPECT_EQ(-1, CSQLite::createTable(own, "", kWebUserTableKind));
    sqlite3_close(own);
    // SQLite adds sqlite_sequence itself for WEBUSER's AUTOINCREMENT, so it is filtered out.
    // WEBUSER in the list shows that the DROP inside the refused name did not run.
    EXPECT_EQ("NTRIPCFG\nNTRIPCFG_KEPT\nNTRIP_COPY\nWEBUSER\n",
              Shell("SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence' ORDER BY name"));
}

TEST_F(SqliteStore, WithoutItsDirectoryTheStoreAnswersFailure) {
    // Has to come before Store(): the fixture has just made the folder, and it is still empty,
    // which fs::remove requires. The store object exists all the same, and its calls answer -1.
    fs::remove(db.parent_path());
    CSQLite& store = Store();
    NtripCfg_t cfg;
    std::vector<WebUser_t> users;
    EXPECT_EQ(-1, store.UpdateNtripCfg({"ntrip", "a:1", "b", "", ""}));
    EXPECT_EQ(-1, store.GetNtripCfg(cfg, "a:1", "ntrip"));
    EXPECT_EQ(-1, store.GetAllWebUsers(users));
    EXPECT_EQ(-1, store.ClearAll());
}

}  // namespace
