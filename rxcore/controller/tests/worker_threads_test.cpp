// The controller's worker threads: their names, the queue limit, the order
// in which commands posted before the start run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "iobase/text_msg.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

using controller_test::FakeFactory;

namespace {

// Linux lists one directory per thread of the process under /proc/self/task, with the thread's
// name in its comm file. The multiset keeps duplicates, so two threads of one name count as 2. A
// thread that ends between the listing and the read adds only an empty name.
std::multiset<std::string> ThreadNamesOfThisProcess() {
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// The workers expected whatever the tilt setting is. DataProc is left out because it runs only
// with tilt.
const std::set<std::string> kWorkerNames = {
    "MsgProcComm", "MsgProcGnss", "MsgProcRadio", "MsgProcImu", "MsgProcTilt",   "MsgProcEBub",
    "MsgProcNet",  "MsgProcBlue", "MsgProcWiFi",  "CmdProc",    "MsgProcCamera", "MsgProcDisk",
};

class WorkerThreadsTest : public ::testing::Test {
protected:
    WorkerThreadsTest() { probe.InitThreadNameMap(); }

    // The controller stands before the probe, which takes a reference to it: members are built in
    // this order and destroyed in reverse.
    CKorvanRTK controller{std::make_unique<FakeFactory>()};
    ControllerProbe probe{controller};
};

// One controller is started and stopped twice, with tilt and then without. The names are read as
// soon as Start returns, so each worker must carry its name by then.
TEST_F(WorkerThreadsTest, EachWorkerCarriesItsName) {
    for (const int hasTilt : {1, 0}) {
        probe.hasTilt() = hasTilt;
        controller.Start(0);
        const auto names = ThreadNamesOfThisProcess();
        for (const std::string& name : kWorkerNames) {
            EXPECT_EQ(1U, names.count(name)) << name;
        }
        EXPECT_EQ(hasTilt ? 1U : 0U, names.count("DataProc")) << "tilt " << hasTilt;
        for (const char* none : {"MsgProcModem", "MsgProcDisp", "MsgProcBtn", "MsgProcWeb", "MsgProcAudio"}) {
            EXPECT_EQ(0U, names.count(none)) << none;
        }
        controller.Stop();
        // Threads of the first round still alive in the second would make a name count 2, or show
        // a DataProc where none is expected, so the round ends only when all are gone.
        EXPECT_TRUE(testkit::WaitUntil([] {
            const auto left = ThreadNamesOfThisProcess();
            return std::none_of(left.begin(), left.end(), [](const std::string& n) {
                return n.starts_with("MsgProc") || n == "CmdProc" || n == "DataProc";
            });
        })) << "every worker ended";
    }
    EXPECT_EQ(0, probe.daemon());
}

TEST_F(WorkerThreadsTest, TheDaemonFlagIsOnlyKept) {
    controller.Start(1);
    EXPECT_EQ(1, probe.daemon());
    controller.Stop();
}

// One case: the messages posted before the start, then how many of them must be logged and how
// many overflow lines must appear.
struct Backlog {
    int queued;
    size_t handled;
    size_t overflowLines;
};

// GoogleTest finds this by the argument's namespace and names a failing case with it instead of
// dumping the struct's bytes.
void PrintTo(const Backlog& backlog, std::ostream* out) { *out << backlog.queued << " queued"; }

class QueueLimitTest : public WorkerThreadsTest, public ::testing::WithParamInterface<Backlog> {};

// A queue holds at most 200 entries when its worker looks: more are all
// dropped at once, with one line.
TEST_P(QueueLimitTest, AWorkerDrainsOrDiscardsItsBacklog) {
    // Everything is posted before Start, so the worker's first look meets the whole backlog and
    // the outcome does not depend on timing.
    const Backlog backlog = GetParam();
    for (int i = 0; i < backlog.queued; ++i) {
        controller.SendMsg(std::make_shared<CTextMsg>("backlog line", 0, DEVT_COMM, 0));
    }
    testkit::OutputCapture console(STDOUT_FILENO);
    controller.Start(0);
    EXPECT_TRUE(testkit::WaitUntil([&] { return probe.msgQueueSize(DEVT_COMM) == 0; }));
    controller.Stop();
    const std::string output = console.Take();
    EXPECT_EQ(backlog.handled, CountOf(output, "LOG: backlog line"));
    EXPECT_EQ(backlog.overflowLines,
              CountOf(output, "Message 0 overflow, discard " + std::to_string(backlog.queued) + "..."));
}

// 200 is the last size handled in full; with 201 the whole backlog goes, not just the entry above
// the limit. The queued count forms the test's name, so it must differ between cases.
INSTANTIATE_TEST_SUITE_P(Backlogs, QueueLimitTest,
                         ::testing::Values(Backlog{200, 200, 0}, Backlog{201, 0, 1}, Backlog{1, 1, 0}),
                         [](const auto& info) { return "queued" + std::to_string(info.param.queued); });

// An overflowing worker queue is emptied of its data alone, told with the
// count: its commands (a connection's events among them) all run. The
// command queue is never emptied.
TEST_F(WorkerThreadsTest, AnOverflowLosesDataNeverACommand) {
    for (int i = 0; i < 300; ++i) {
        controller.SendMsg(std::make_shared<CTextMsg>("backlog line", 0, DEVT_COMM, 0));
        // True for i = 0, 100 and 200: three commands stand among the 300 data entries, and the
        // discard line must count 300, not 303.
        if (i % 100 == 0) {
            controller.SendMsg(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_DISPLAY_OFF, nullptr, 0, DEVT_COMM, 0));
        }
        // These go to the command queue, which thus also holds more than 200 entries, yet all 300
        // must run.
        controller.SendCmdNB(std::make_shared<CCmdMsg>(99, i, nullptr, 0, DEVT_COMM, 0));
    }
    testkit::OutputCapture console(STDOUT_FILENO);
    controller.Start(0);
    // Different threads drain the two queues, so both must be seen empty.
    EXPECT_TRUE(testkit::WaitUntil([&] { return probe.msgQueueSize(DEVT_COMM) == 0 && probe.cmdQueueSize() == 0; }));
    controller.Stop();
    const std::string output = console.Take();
    EXPECT_EQ(1U, CountOf(output, "Message 0 overflow, discard 300..."));
    EXPECT_EQ(3U, CountOf(output, "Sys Cmd 42"));
    EXPECT_EQ(300U, CountOf(output, "CMD ID: 99, "));
}

TEST_F(WorkerThreadsTest, CommandsPostedBeforeTheStartRunFirstAndInOrder) {
    testkit::SysRoot root;
    std::filesystem::create_directories(root.at("/data/misc/korvan"));
    std::filesystem::create_directories(root.at("/oem"));
    controller.Init();
    Cmd_t first{CMD_SYS, SYS_CMD_INIT_GNSS, 0, 0, nullptr};
    Cmd_t second{CMD_SYS, SYS_CMD_IDLE_MODE, 0, 0, nullptr};
    // The sub ids run 1, 5, 3 in posting order, so a queue sorted by id would fail the test.
    Cmd_t afterStart{CMD_SYS, SYS_CMD_ROVER_MODE, 0, 0, nullptr};
    controller.SendCmdNB(&first);
    controller.SendCmdNB(&second);

    testkit::OutputCapture console(STDOUT_FILENO);
    controller.Start(0);
    controller.SendCmdNB(&afterStart);
    EXPECT_TRUE(testkit::WaitUntil([&] { return probe.cmdQueueSize() == 0; }));
    controller.Stop();
    const std::string output = console.Take();

    const size_t at1 = output.find("CMD ID: 9, Sub ID: 1, Src: 0, Dst: 0");
    const size_t at5 = output.find("CMD ID: 9, Sub ID: 5, Src: 0, Dst: 0");
    const size_t at3 = output.find("CMD ID: 9, Sub ID: 3, Src: 0, Dst: 0");
    // npos is the largest size_t: without these checks, a missing last line would still pass as
    // coming after the others.
    ASSERT_NE(std::string::npos, at1);
    ASSERT_NE(std::string::npos, at5);
    ASSERT_NE(std::string::npos, at3);
    EXPECT_LT(at1, at5);
    EXPECT_LT(at5, at3);
}

TEST_F(WorkerThreadsTest, ACommandMessageForAWorkerRunsOnThatWorker) {
    testkit::OutputCapture console(STDOUT_FILENO);
    controller.Start(0);
    // The destination DEVT_NET picks the worker, and SendMsg puts the command in that worker's
    // queue, the one polled below, instead of the command thread's.
    controller.SendMsg(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_DISPLAY_OFF, nullptr, 0, DEVT_NET, 0));
    EXPECT_TRUE(testkit::WaitUntil([&] { return probe.msgQueueSize(DEVT_NET) == 0; }));
    controller.Stop();
    const std::string output = console.Take();
    // The system command handler is reached without passing the command
    // thread's dispatcher.
    EXPECT_NE(std::string::npos, output.find("Sys Cmd 42"));
    EXPECT_EQ(std::string::npos, output.find("CMD ID: 9, Sub ID: 42"));
}

TEST_F(WorkerThreadsTest, StoppingWithoutTheStartEndsNothingAndHangsNot) {
    probe.hasTilt() = 0;
    EXPECT_EQ(0, controller.Stop());
}

}  // namespace
