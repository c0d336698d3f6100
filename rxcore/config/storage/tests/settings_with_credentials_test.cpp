#include "config/settings_with_credentials.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>

#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "testkit/file_attack.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A token as a caster line draws it.
constexpr const char* kToken = "0123456789abcdef";

// What someone who may write the store's folder leaves at the note's path,
// none of it a note a caster line writes; `outside` is a folder beside the
// store that nothing may change.
struct OddEntry {
    const char* name;
    void (*plant)(const fs::path& at, const fs::path& outside, const std::string& validNote);
    const char* logged;  // what the log says stood there
};

void PlantDirectory(const fs::path& at, const fs::path&, const std::string& validNote) {
    fs::create_directory(at);
    testkit::WriteFile(at / "korvan.db-ahead", validNote);
}
void PlantFifo(const fs::path& at, const fs::path&, const std::string&) { ASSERT_EQ(0, ::mkfifo(at.c_str(), 0600)); }
void PlantSocket(const fs::path& at, const fs::path&, const std::string&) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(at.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, at.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    ::close(fd);
}
// The link's target holds a note that would keep the line's row: read
// through the link, the line would count as saved.
void PlantLinkToANote(const fs::path& at, const fs::path& outside, const std::string& validNote) {
    testkit::WriteFile(outside / "note", validNote);
    fs::create_symlink(outside / "note", at);
}
void PlantDanglingLink(const fs::path& at, const fs::path& outside, const std::string&) {
    fs::create_symlink(outside / "missing", at);
}
void PlantLongNote(const fs::path& at, const fs::path&, const std::string& validNote) {
    testkit::WriteFile(at, validNote + std::string(300 - validNote.size(), '#'));
}
void PlantEmptyFile(const fs::path& at, const fs::path&, const std::string&) { testkit::WriteFile(at, ""); }

const OddEntry kOddEntries[] = {
    {"DirectoryWithAFile", PlantDirectory, "a directory"},
    {"Fifo", PlantFifo, "a FIFO"},
    {"Socket", PlantSocket, "a socket"},
    {"LinkToANote", PlantLinkToANote, "a symbolic link"},
    {"DanglingLink", PlantDanglingLink, "a dangling symbolic link"},
    {"NoteOf300Bytes", PlantLongNote, "a file of 300 bytes"},
    {"EmptyFile", PlantEmptyFile, "a file of 0 bytes"},
};

void PrintTo(const OddEntry& entry, std::ostream* out) { *out << entry.name; }

// Who meets the entry first: the start, or a caster line of a receiver
// whose start left it.
enum class MetBy { kStart, kCasterLine };
const char* NameOf(MetBy metBy) { return metBy == MetBy::kStart ? "AtTheStart" : "AtACasterLine"; }
void PrintTo(MetBy metBy, std::ostream* out) { *out << NameOf(metBy); }

class OddEntryAtTheNote : public ::testing::TestWithParam<std::tuple<OddEntry, MetBy>> {
protected:
    OddEntryAtTheNote() { fs::create_directories(folder); }

    // The credential rows, every column, in the table's order.
    std::string Rows() const {
        sqlite3* reader = nullptr;
        std::string rows;
        EXPECT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &reader));
        sqlite3_exec(
            reader, "SELECT rowid, TYPE, ADDR, BPWD, RUSER, RPWD FROM NTRIPCFG ORDER BY rowid",
            [](void* out, int columns, char** values, char**) {
                for (int i = 0; i < columns; ++i) {
                    *static_cast<std::string*>(out) += std::string(values[i] ? values[i] : "NULL") + "|";
                }
                *static_cast<std::string*>(out) += "\n";
                return 0;
            },
            &rows, nullptr);
        sqlite3_close(reader);
        return rows;
    }

    testkit::SysRoot root;
    const fs::path folder = root.at("/data/misc/korvan");
    const fs::path db = folder / "korvan.db";
    const fs::path note = folder / "korvan.db-ahead";
    const fs::path outside = root / "outside";
};

// Whatever stands at the note's path that no caster line writes stands for
// a line whose settings never reached rtk.conf: the rows kept for it go
// back to the table, the entry goes (a link as itself, a directory with
// what it holds, nothing outside touched), the log says what stood there,
// and the store goes on: the next caster line stores both files.
TEST_P(OddEntryAtTheNote, IsSettledAsALineNotSavedAndRemovedAndTheNextCasterLineIsStored) {
    const auto& [entry, metBy] = GetParam();
    const std::string conf = "WORK_MODE=2\nCORS_RADDR=c1.example \n";
    testkit::WriteFile(folder / "rtk.conf", conf);
    CSQLite& store = *CSQLite::GetInstance();
    ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "c1.example:2101", "", "old", "oldpw"}));
    ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "c0.example:2101", "base", "", ""}));
    const std::string before = Rows();
    {  // a line cut short after its row was committed ahead
        CSQLite::WriteLock lock = store.LockForWriting();
        ASSERT_EQ(0, store.KeepNtripCfgRows(kToken));
        ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "c1.example:2101", "", "new", "newpw"}));
        ASSERT_TRUE(lock.Commit());
    }
    CRtkCfg& cfg = *CRtkCfg::GetInstance();
    fs::create_directories(outside);
    entry.plant(note, outside, std::string(kToken) + " " + cfg.LoadedMark() + "\n");
    const std::string outsideBefore = testkit::OutsideSnapshot(outside);

    std::string log;
    if (metBy == MetBy::kStart) {
        testkit::OutputCapture output(STDOUT_FILENO);
        const bool settled = rx::config::SettleCredentialsAhead(cfg, store);
        log = output.Take();
        EXPECT_TRUE(settled) << log;
        EXPECT_EQ(before, Rows()) << "the rows kept are back";
        EXPECT_FALSE(fs::exists(fs::symlink_status(note))) << "the entry is gone";
    }
    CfgChanges changes;
    changes.Put_CORS_RADDR("c2.example");
    testkit::OutputCapture output(STDOUT_FILENO);
    const bool stored =
        rx::config::StoreWithCredentials(cfg, store, changes, {"ntrip", "c2.example:2101", "", "u2", "p2"});
    log += output.Take();

    EXPECT_TRUE(stored) << log;
    std::string kept;
    EXPECT_EQ(0, store.GetKeptNtripCfgToken(kept));
    EXPECT_EQ("", kept);
    NtripCfg_t row;
    EXPECT_EQ(0, store.GetNtripCfg(row, "c1.example:2101", "ntrip"));
    EXPECT_EQ("old", row.roverUser) << "the row kept is back";
    EXPECT_EQ(0, store.GetNtripCfg(row, "c2.example:2101", "ntrip"));
    EXPECT_EQ("u2|p2", row.roverUser + "|" + row.roverPassword);
    EXPECT_NE(std::string::npos, testkit::ReadFile(folder / "rtk.conf").find("\nCORS_RADDR=c2.example \n"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(note))) << "no note once the line is stored";
    EXPECT_EQ(outsideBefore, testkit::OutsideSnapshot(outside));
    EXPECT_NE(std::string::npos, log.find("korvan.db-ahead held " + std::string(entry.logged) + ", which is no note"))
        << log;
    EXPECT_NE(std::string::npos, log.find("credentials written ahead of settings that were not saved are put back"))
        << log;
}

INSTANTIATE_TEST_SUITE_P(Entries, OddEntryAtTheNote,
                         ::testing::Combine(::testing::ValuesIn(kOddEntries),
                                            ::testing::Values(MetBy::kStart, MetBy::kCasterLine)),
                         [](const ::testing::TestParamInfo<std::tuple<OddEntry, MetBy>>& info) {
                             return std::string(std::get<0>(info.param).name) + NameOf(std::get<1>(info.param));
                         });

}  // namespace
