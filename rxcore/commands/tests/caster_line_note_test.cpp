// What stands at the note korvan.db-ahead when rxcore starts in the sandbox,
// if it is no note a caster line writes (a directory, a note too long), is
// taken for a line whose settings were never saved and removed: the start
// settles it, and a caster line from a field book is then stored in both
// rtk.conf and korvan.db.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#include "config/sqlite_store.h"
#include "fieldbook_sandbox.h"
#include "iobase/cutil.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using commands_test::FieldBookSandbox;
using testkit::FieldBookItem;
using namespace std::chrono_literals;

struct NoteEntry {
    const char* name;
    void (*plant)(const fs::path& at);
    const char* logged;  // what the log says stood there
};

void PlantDirectory(const fs::path& at) {
    fs::create_directory(at);
    testkit::WriteFile(at / "left", "x");
}
void PlantLongNote(const fs::path& at) {
    testkit::WriteFile(at, "0123456789abcdef 38-0badf00d\n" + std::string(271, '#'));
}

const NoteEntry kNoteEntries[] = {
    {"Directory", PlantDirectory, "a directory"},
    {"NoteOf300Bytes", PlantLongNote, "a file of 300 bytes"},
};

void PrintTo(const NoteEntry& entry, std::ostream* out) { *out << entry.name; }

std::string Base64(const std::string& text) {
    return CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

class OddEntryAtTheNote : public FieldBookSandbox, public testing::WithParamInterface<NoteEntry> {};

TEST_P(OddEntryAtTheNote, IsSettledAtTheStartAndACasterLineFromAFieldBookIsStored) {
    const fs::path folder = root.at("/data/misc/korvan");
    const fs::path note = folder / "korvan.db-ahead";
    // A line cut short once its row was committed ahead: the row it
    // replaced kept under its token.
    CSQLite& store = *CSQLite::GetInstance();
    ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "192.0.2.8:2101", "", "old", "oldpw"}));
    {
        CSQLite::WriteLock lock = store.LockForWriting();
        ASSERT_EQ(0, store.KeepNtripCfgRows("0123456789abcdef"));
        ASSERT_EQ(0, store.UpdateNtripCfg({"ntrip", "192.0.2.8:2101", "", "new", "newpw"}));
        ASSERT_TRUE(lock.Commit());
    }
    GetParam().plant(note);

    const auto client = LoggedIn();
    ASSERT_TRUE(client) << testkit::ReadFile(output / "rxcore.txt");
    client->SendCommand("roverlink cors 192.0.2.7 2101 MP7 user7 " + Base64("pass7"));
    const auto answer =
        client->NextWhere([](const FieldBookItem& item) { return item.Line().rfind("<roverlink-cors", 0) == 0; }, 30s);
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_EQ("<roverlink-cors OK", answer->Line());

    const std::string conf = testkit::ReadFile(folder / "rtk.conf");
    EXPECT_NE(std::string::npos, conf.find("\nCORS_RADDR=192.0.2.7 ")) << conf;
    EXPECT_NE(std::string::npos, conf.find("\nCORS_RMOUNT=MP7 ")) << conf;
    NtripCfg_t row;
    EXPECT_EQ(0, store.GetNtripCfg(row, "192.0.2.7:2101", "ntrip"));
    EXPECT_EQ("user7|pass7", row.roverUser + "|" + row.roverPassword);
    EXPECT_EQ(0, store.GetNtripCfg(row, "192.0.2.8:2101", "ntrip"));
    EXPECT_EQ("old|oldpw", row.roverUser + "|" + row.roverPassword) << "the row kept went back at the start";
    EXPECT_FALSE(fs::exists(fs::symlink_status(note)));
    const std::string log = RxcoreLog();
    EXPECT_NE(std::string::npos,
              log.find("korvan.db-ahead held " + std::string(GetParam().logged) + ", which is no note: removed"))
        << log.substr(0, 6000);
    EXPECT_TRUE(SignalledToEnd(pid, *launcher));
}

INSTANTIATE_TEST_SUITE_P(CasterLines, OddEntryAtTheNote, testing::ValuesIn(kNoteEntries),
                         [](const testing::TestParamInfo<NoteEntry>& info) { return std::string(info.param.name); });

}  // namespace
