// cellcfg as a program linked with the RIL library stand-in, scripted and
// journalled through the stand-in's environment variables.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cell_config.h"
#include "cellril/ril_standin.h"
#include "testkit/child_process.h"
#include "testkit/temp_dir.h"

namespace {

using Call = ril_standin::Call;

// The function's name comes first and the command second, so kHotSwap[1] is the key a scripted
// reply is stored under. The command lacks its "\r\n" here, while kHotSwapShown keeps it because
// the program prints the command as sent.
const Call kHotSwap{"QLRIL_SendAT", "AT+QCFG=\"Hotswap\",1,1"};
const std::string kHotSwapShown = "QLRIL_SendAT[AT+QCFG=\"Hotswap\",1,1\r\n]";

struct Outcome {
    int status = -1;
    std::string output;
    std::string errors;
    std::vector<Call> calls;
};

class CellcfgProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The variables are set in the test's own process for the program to inherit, so this has
        // to happen before Run starts it.
        setenv(ril_standin::kJournalVariable, journal.c_str(), 1);
        setenv(ril_standin::kAtRepliesVariable, replies.c_str(), 1);
    }

    void ScriptHotSwap(int result, const std::string& reply) const {
        ril_standin::WriteAtReplies(replies, {{kHotSwap[1], result, reply}});
    }

    // Runs the program once to its end and gathers what it printed and which library calls it
    // journalled. Output and journal are read after Wait, when both are complete.
    Outcome Run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{CELLCFG_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        testkit::ChildProcess cellcfg(argv);
        cellcfg.CloseInput();
        Outcome outcome;
        // A wait that yields no status becomes -1, which cannot be mistaken for an exit status, as
        // those lie between 0 and 255.
        outcome.status = cellcfg.Wait().value_or(-1);
        outcome.output = cellcfg.output();
        outcome.errors = cellcfg.errors();
        outcome.calls = ril_standin::ReadJournal(journal);
        // Removed so that the next run in the same test reports its own calls alone. Removing a
        // file that does not exist is no error here.
        std::filesystem::remove(journal);
        return outcome;
    }

    testkit::TempDir dir;
    // Both paths are built from dir, which therefore has to be declared before them.
    const std::filesystem::path journal = dir / "ril.journal";
    const std::filesystem::path replies = dir / "at.replies";
};

TEST_F(CellcfgProgram, WithoutAConfigPathSendsNothing) {
    // A good reply is scripted all the same, so a command sent by mistake would succeed and show
    // up in the calls.
    ScriptHotSwap(0, "\r\nOK\r\n");
    const Outcome outcome = Run({});
    EXPECT_EQ(cellcfg::kMissingArgument, outcome.status);
    EXPECT_EQ("please input parameter: config file path\n", outcome.errors);
    EXPECT_EQ("", outcome.output);
    EXPECT_TRUE(outcome.calls.empty());
}

// The file is never read: whatever the path names, the hot-swap command is
// sent, alone, and the reply printed.
TEST_F(CellcfgProgram, AnyPathSendsExactlyTheHotSwapCommand) {
    ScriptHotSwap(0, "\r\nOK\r\n");
    testkit::WriteFile(dir / "cellcfg.ini", "[common]\ncoredump = 1\n");
    // An existing file, a missing one, a directory and an empty argument: each makes the command
    // line two entries long, which is all the program checks.
    for (const std::string& path :
         {(dir / "cellcfg.ini").string(), (dir / "missing.ini").string(), dir.path().string(), std::string("")}) {
        const Outcome outcome = Run({path});
        EXPECT_EQ(0, outcome.status) << path;
        EXPECT_EQ(kHotSwapShown + " response: \r\nOK\r\n\n", outcome.output) << path;
        EXPECT_EQ("", outcome.errors) << path;
        EXPECT_EQ(std::vector<Call>{kHotSwap}, outcome.calls) << path;
    }
}

TEST_F(CellcfgProgram, AFailedCommandIsPrintedAndExitsNonZero) {
    ScriptHotSwap(-3, "");
    const Outcome outcome = Run({"/etc/cellcfg.ini"});
    // An exit status keeps the low eight bits, so -1 arrives as 255. The library's own -3 shows in
    // the message but not in the status.
    EXPECT_EQ(255, outcome.status) << "-1, as snwriter's failures";
    EXPECT_EQ(kHotSwapShown + " failed: -3\n", outcome.errors);
    EXPECT_EQ("", outcome.output);
    EXPECT_EQ(std::vector<Call>{kHotSwap}, outcome.calls);
}

}  // namespace
