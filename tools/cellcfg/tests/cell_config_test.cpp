// The steps of cellcfg in this process, against the RIL library stand-in.

#include "cell_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "cellril/ril_standin.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace {

using Call = ril_standin::Call;

// Expects the setting's starting value of 0. The rows test below ends on a file that loads as 0,
// so a complete run of it beforehand would not disturb this one.
TEST(CellConfig, BuildsTheCommandsOfTheSettings) {
    EXPECT_EQ("AT+QCFG=\"Hotswap\",1,1\r\n", cellcfg::GenSimHotSwapCmd());
    EXPECT_EQ(0, cellcfg::CoreDumpSetting());
    EXPECT_EQ("AT+QCFG=\"dumpenable\",0\r\n", cellcfg::GenCoreDumpCmd());
}

// The rows run in order on the one process-wide setting: a file that cannot
// be loaded leaves what the row before read.
TEST(CellConfig, ReadConfigRows) {
    const testkit::TempDir dir;
    const struct {
        const char* name;
        // Nothing and an empty text differ: the first creates no file, so loading fails, while the
        // second creates an empty file that loads and yields the default 0.
        std::optional<std::string> content;  // nothing: no such file
        bool loaded;
        int setting;
        char dumpEnable;
    } rows[] = {
        {"enabled", "[common]\ncoredump = 1\n", true, 1, '1'},
        {"other section only", "[other]\ncoredump = 1\n", true, 0, '0'},
        {"any non-zero number", "[common]\ncoredump = 7\n", true, 7, '1'},
        {"no such file", std::nullopt, false, 7, '1'},
        {"empty file", "", true, 0, '0'},
    };
    for (const auto& row : rows) {
        // The row's name doubles as the file name in a fresh directory, so a row without content
        // is sure to find no file.
        const auto path = (dir / row.name).string();
        if (row.content) {
            testkit::WriteFile(path, *row.content);
        }
        // Both captures have to be in place before ReadConfig prints.
        testkit::OutputCapture output(STDOUT_FILENO);
        testkit::OutputCapture errors(STDERR_FILENO);
        EXPECT_EQ(row.loaded, cellcfg::ReadConfig(path)) << row.name;
        const std::string printed = output.Take();
        const std::string failed = errors.Take();
        EXPECT_EQ(row.setting, cellcfg::CoreDumpSetting()) << row.name;
        // The command carries a flag and not the number: a setting of 7 still gives 1.
        EXPECT_EQ(std::string("AT+QCFG=\"dumpenable\",") + row.dumpEnable + "\r\n", cellcfg::GenCoreDumpCmd())
            << row.name;
        if (row.loaded) {
            EXPECT_EQ("Config loaded from '" + path + "': coredump = " + std::to_string(row.setting) + "\n", printed)
                << row.name;
        } else {
            // Searched for instead of compared whole, because iniparser may print a message of its
            // own to stderr when it cannot open a file.
            EXPECT_NE(std::string::npos, failed.find("Can't load '" + path + "'\n")) << row.name << ": " << failed;
            EXPECT_EQ("", printed) << row.name;
        }
    }
}

TEST(CellConfig, SendCmdPrintsTheReplyOrTheFailure) {
    ril_standin::SetAtReply("AT+QCFG=\"dumpenable\",0", 0, "\r\nOK\r\n");
    // The reply reads OK although the result is -5, which shows that the sign of the result alone
    // decides and that the reply text is then not printed.
    ril_standin::SetAtReply("AT+QCFG=\"Hotswap\",1,1", -5, "\r\nOK\r\n");

    testkit::OutputCapture output(STDOUT_FILENO);
    EXPECT_EQ(0, cellcfg::SendCmd(cellcfg::GenCoreDumpCmd()));
    // The reply brings its own "\r\n" and SendCmd adds one more "\n", so the output ends with
    // both.
    EXPECT_EQ("QLRIL_SendAT[AT+QCFG=\"dumpenable\",0\r\n] response: \r\nOK\r\n\n", output.Take());

    testkit::OutputCapture errors(STDERR_FILENO);
    EXPECT_EQ(-5, cellcfg::SendCmd(cellcfg::GenSimHotSwapCmd()));
    EXPECT_EQ("QLRIL_SendAT[AT+QCFG=\"Hotswap\",1,1\r\n] failed: -5\n", errors.Take());

    // Nothing but the two commands reached the library: no initialisation.
    EXPECT_EQ(
        (std::vector<Call>{{"QLRIL_SendAT", "AT+QCFG=\"dumpenable\",0"}, {"QLRIL_SendAT", "AT+QCFG=\"Hotswap\",1,1"}}),
        ril_standin::Calls());
}

}  // namespace
