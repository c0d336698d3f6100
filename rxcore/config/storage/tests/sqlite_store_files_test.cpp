// The store's database as it finds it at the start: what an earlier run, a
// power cut or a hand at the console left at korvan.db and its journal. The
// credentials there are never lost by opening it.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "config/sqlite_store.h"
#include "testkit/output_capture.h"
#include "testkit/run_program.h"
#include "testkit/sandbox_required.h"
#include "testkit/small_disk.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr char kCredentials[] =
    "CREATE TABLE NTRIPCFG (TYPE, ADDR, BPWD, RUSER, RPWD);"
    "INSERT INTO NTRIPCFG VALUES ('ntrip', 'caster.example:2101', 'base', 'rover', 'rpw');";
constexpr char kRow[] = "ntrip|caster.example:2101|base|rover|rpw\n";

class StoreFiles : public ::testing::Test {
protected:
    StoreFiles() { fs::create_directories(db.parent_path()); }

    CSQLite& Store() { return *CSQLite::GetInstance(); }

    // What the sqlite3 shell prints for the statements on a database.
    std::string Sql(const fs::path& database, const std::string& statements) const {
        const fs::path output = root / "sql.txt";
        EXPECT_EQ(0, testkit::RunProgram({"sqlite3", "-batch", database.string(), statements}, output))
            << statements << ": " << testkit::ReadFile(output);
        return testkit::ReadFile(output);
    }
    std::string Rows(const fs::path& database) const { return Sql(database, "SELECT * FROM NTRIPCFG"); }

    // The row the store finds, as the shell prints it; "(none)" when it finds none.
    std::string StoredRow() {
        NtripCfg_t row;
        if (Store().GetNtripCfg(row, "caster.example:2101", "ntrip") != 0) {
            return "(none)";
        }
        return row.type + "|" + row.address + "|" + row.basePassword + "|" + row.roverUser + "|" + row.roverPassword +
               "\n";
    }

    testkit::SysRoot root;
    const fs::path db = root.at("/data/misc/korvan/korvan.db");
    const fs::path journal = db.string() + "-journal";
    const fs::path elsewhere = root / "elsewhere";
};

// A second name of korvan.db (made by hand, or by a backup that links
// files) made the start replace the database by an empty one. It is the
// database all the same: the store finds its row, and what it stores from
// then on goes to a file of korvan.db's own, never to the other name's.
TEST_F(StoreFiles, ADatabaseWithASecondNameKeepsItsCredentials) {
    Sql(db, kCredentials);
    fs::create_directories(elsewhere);
    fs::create_hard_link(db, elsewhere / "copy.db");
    const std::string before = testkit::ReadFile(elsewhere / "copy.db");

    EXPECT_EQ(kRow, StoredRow());
    EXPECT_EQ(0, Store().UpdateNtripCfg({"ntrip", "other.example:2101", "b2", "", ""}));

    EXPECT_EQ(kRow + std::string("ntrip|other.example:2101|b2||\n"), Rows(db));
    EXPECT_EQ(1u, fs::hard_link_count(db));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(db).permissions());
    EXPECT_EQ(before, testkit::ReadFile(elsewhere / "copy.db")) << "the other name's file is never written";
}

// What a power cut leaves in the middle of a transaction: the database
// file already holds some of its pages, the journal beside it what they
// held before. SQLite rolls the transaction back when it next reads the
// database; the journal must still be there then, whatever names it or the
// database has.
struct InterruptedTransaction {
    const char* what;
    bool databaseHasASecondName;
    bool journalHasASecondName;
};

void PrintTo(const InterruptedTransaction& transaction, std::ostream* out) { *out << transaction.what; }

class HotJournal : public StoreFiles, public ::testing::WithParamInterface<InterruptedTransaction> {
protected:
    // The transaction deletes the credential row and fills the database
    // until SQLite has to write pages of it before the commit; a copy of
    // both files taken then is what a power cut leaves.
    void LeaveInterruptedTransaction() {
        const fs::path scratch = root / "scratch.db";
        Sql(scratch, std::string("PRAGMA page_size=1024;") + kCredentials + "CREATE TABLE filler (x);");
        sqlite3* writer = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(scratch.c_str(), &writer));
        ASSERT_EQ(SQLITE_OK,
                  sqlite3_exec(writer,
                               "PRAGMA cache_size=10; BEGIN; DELETE FROM NTRIPCFG;"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                               "INSERT INTO filler SELECT randomblob(900) FROM n;",
                               nullptr, nullptr, nullptr))
            << sqlite3_errmsg(writer);
        fs::copy_file(scratch, db);
        fs::copy_file(scratch.string() + "-journal", journal);
        sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(writer);

        // The database without its journal has lost the row.
        fs::copy_file(db, root / "alone.db");
        ASSERT_NE(kRow, Rows(root / "alone.db")) << "the transaction wrote no page before its end";
    }

    // A second name of the file in `elsewhere`; its content as it is now.
    std::string NameElsewhere(const fs::path& file) {
        fs::create_directories(elsewhere);
        fs::create_hard_link(file, elsewhere / file.filename());
        return testkit::ReadFile(elsewhere / file.filename());
    }
};

TEST_P(HotJournal, RollsTheInterruptedTransactionBack) {
    LeaveInterruptedTransaction();
    if (HasFatalFailure()) {
        return;
    }
    std::vector<std::pair<fs::path, std::string>> others;
    for (const auto& [file, named] :
         {std::pair{db, GetParam().databaseHasASecondName}, std::pair{journal, GetParam().journalHasASecondName}}) {
        if (named) {
            others.emplace_back(elsewhere / file.filename(), NameElsewhere(file));
        }
    }

    EXPECT_EQ(kRow, StoredRow());

    EXPECT_FALSE(fs::exists(journal)) << "rolled back, SQLite removes it";
    EXPECT_EQ("ok\n", Sql(db, "PRAGMA integrity_check"));
    EXPECT_EQ(kRow, Rows(db));
    for (const auto& [other, content] : others) {
        EXPECT_EQ(content, testkit::ReadFile(other)) << other << " is never written";
    }
}

INSTANTIATE_TEST_SUITE_P(StoreFiles, HotJournal,
                         ::testing::Values(InterruptedTransaction{"EachOfItsOwn", false, false},
                                           InterruptedTransaction{"DatabaseWithASecondName", true, false},
                                           InterruptedTransaction{"JournalWithASecondName", false, true},
                                           InterruptedTransaction{"BothWithSecondNames", true, true}),
                         [](const ::testing::TestParamInfo<InterruptedTransaction>& info) { return info.param.what; });

// Something other than a regular file at korvan.db is no database of the
// store's, but may be the way to one (a link to where it was moved): the
// start once removed it and made an empty database. It is refused with a
// line that says so and left as it was; the store runs without a database,
// every operation failing.
struct NoRegularFile {
    const char* what;
    const char* why;  // as logged
    std::function<void(const fs::path& db, const fs::path& elsewhere)> plant;
};

void PrintTo(const NoRegularFile& entry, std::ostream* out) { *out << entry.what; }

class NoDatabase : public StoreFiles, public ::testing::WithParamInterface<NoRegularFile> {
protected:
    // What the path is: its kind and, for a link, where it leads.
    static std::string Entry(const fs::path& path) {
        const fs::file_status status = fs::symlink_status(path);
        switch (status.type()) {
            case fs::file_type::symlink:
                return "link to " + fs::read_symlink(path).string();
            case fs::file_type::fifo:
                return "FIFO";
            case fs::file_type::directory:
                return "directory";
            case fs::file_type::regular:
                return "regular file";
            default:
                return "other";
        }
    }
};

TEST_P(NoDatabase, IsRefusedLoggedAndLeftInPlace) {
    fs::create_directories(elsewhere);
    Sql(elsewhere / "moved.db", kCredentials);
    GetParam().plant(db, elsewhere);
    const std::string entry = Entry(db);
    const std::string moved = testkit::ReadFile(elsewhere / "moved.db");

    testkit::OutputCapture console(STDOUT_FILENO);
    CSQLite& store = Store();
    const std::string logged = console.Take();

    EXPECT_NE(std::string::npos,
              logged.find(db.string() + " left as it is, no database opened there: " + GetParam().why))
        << logged;
    EXPECT_NE(std::string::npos, logged.find("SQLite Open failed.")) << logged;
    EXPECT_EQ("(none)", StoredRow());
    EXPECT_EQ(-1, store.UpdateNtripCfg({"ntrip", "caster.example:2101", "new", "", ""}));
    EXPECT_EQ(entry, Entry(db));
    EXPECT_EQ(moved, testkit::ReadFile(elsewhere / "moved.db"));
}

INSTANTIATE_TEST_SUITE_P(StoreFiles, NoDatabase,
                         ::testing::Values(NoRegularFile{"LinkToADatabase", "not a regular file",
                                                         [](const fs::path& db, const fs::path& elsewhere) {
                                                             fs::create_symlink(elsewhere / "moved.db", db);
                                                         }},
                                           NoRegularFile{"DanglingLink", "not a regular file",
                                                         [](const fs::path& db, const fs::path& elsewhere) {
                                                             fs::create_symlink(elsewhere / "gone.db", db);
                                                         }},
                                           NoRegularFile{"Fifo", "not a regular file",
                                                         [](const fs::path& db, const fs::path&) {
                                                             ASSERT_EQ(0, ::mkfifo(db.c_str(), 0600));
                                                         }},
                                           NoRegularFile{"Directory", "Is a directory",
                                                         [](const fs::path& db, const fs::path&) {
                                                             fs::create_directories(db / "inside");
                                                         }}),
                         [](const ::testing::TestParamInfo<NoRegularFile>& info) { return info.param.what; });

// korvan.db or its hot journal with a second name, on a disk too full for
// the copy that would give it a file of its own: it is never written
// through the other name. The database is then not opened, or its journal
// not read (the rollback waits for room), and the line that tells so names
// the reason.
class FullDisk : public HotJournal {
protected:
    // korvan.db's folder on a small disk of its own, `left` bytes free
    // once the file gets a second name there; false where the system
    // refuses the disk.
    bool OnAFullDisk(const fs::path& file, size_t left) {
        const fs::path kept = root / "kept";
        fs::create_directories(kept);
        for (const fs::path& made : {db, journal}) {
            if (fs::exists(made)) {
                fs::rename(made, kept / made.filename());
            }
        }
        disk.emplace(db.parent_path(), 1024 * 1024);
        if (!*disk) {
            testkit::SandboxRefused(disk->Refusal());
            return false;
        }
        for (const auto& entry : fs::directory_iterator(kept)) {
            fs::copy_file(entry.path(), db.parent_path() / entry.path().filename());
        }
        other = db.parent_path() / ("other-" + file.filename().string());
        fs::create_hard_link(file, other);
        held = testkit::ReadFile(other);
        disk->FillLeaving(left);
        return true;
    }

    std::optional<testkit::SmallDisk> disk;
    fs::path other;
    std::string held;
};

TEST_F(FullDisk, ADatabaseWhoseCopyFailsIsRefusedWithTheReason) {
    Sql(db, std::string(kCredentials) +
                "CREATE TABLE filler (x); INSERT INTO filler VALUES (randomblob(60000)), (randomblob(60000));");
    if (!OnAFullDisk(db, 16 * 1024)) {
        return;
    }
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ("(none)", StoredRow());
    const std::string logged = console.Take();

    EXPECT_NE(std::string::npos,
              logged.find(db.string() +
                          " left as it is, no database opened there: it has other names and could not be copied "
                          "into a file of its own: No space left on device"))
        << logged;
    EXPECT_EQ(held, testkit::ReadFile(other)) << "the other name's file is never written";
    EXPECT_EQ(2u, fs::hard_link_count(db));
}

TEST_F(FullDisk, AHotJournalWhoseCopyFailsIsNotReadThroughItsOtherName) {
    LeaveInterruptedTransaction();
    if (HasFatalFailure() || !OnAFullDisk(journal, 0)) {
        return;
    }
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ("(none)", StoredRow());
    const std::string logged = console.Take();

    EXPECT_NE(std::string::npos,
              logged.find(journal.string() +
                          " not opened, the database left as it is: it has other names and could not be copied "
                          "into a file of its own: No space left on device"))
        << logged;
    EXPECT_EQ(held, testkit::ReadFile(other)) << "the other name's file is never written";
    EXPECT_EQ(held, testkit::ReadFile(journal)) << "the journal waits for its rollback";
}

}  // namespace
