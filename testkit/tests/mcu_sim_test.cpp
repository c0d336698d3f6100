// The simulated micro-controller: its application's answers and the relay
// to an attached GNSS board, and the program mcusim, whose application and
// bootloader take turns on one line switched by the sandbox's GPIO files.
#include "testkit/mcu_sim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "devutil/korvan_msg_helper.h"
#include "taskkit/unique_fd.h"
#include "testkit/child_process.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/mcu_packets.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace {

using namespace std::chrono_literals;
namespace mcu = testkit::mcu;
using testkit::GnssBoardSim;

// The receiver's end of a line: frames out, frames back.
class LinkEnd {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal. A
    // failed open is not reported here; ok() tells it.
    explicit LinkEnd(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}

    bool ok() const { return static_cast<bool>(fd_); }
    // ASSERT_TRUE returns from this method alone: after a failed write the calling test is marked
    // failed but runs on.
    void Write(std::string_view bytes) const { ASSERT_TRUE(aht::WriteAll(fd_.get(), bytes.data(), bytes.size())); }
    // The payload of the first frame with the id that arrives in time.
    std::string ReadFrame(uint16_t wanted, std::chrono::milliseconds timeout = 5s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            // Short slices bring the loop back to its deadline, so a wait overruns it by about one
            // slice.
            const std::string bytes = Read(50ms);
            unsigned short id = 0;
            const char* payload = nullptr;
            unsigned length = 0;
            const char* data = bytes.data();
            auto size = static_cast<unsigned>(bytes.size());
            // The first call hands over the bytes just read; the calls after it pass none and take
            // the further frames those bytes completed. Frames with other ids are dropped on the
            // way.
            while (frames_.Parse(data, size, id, &payload, length) == 1) {
                if (id == wanted) {
                    // Built with the length, so the payload may hold zero bytes; a null pointer is
                    // replaced because a string cannot be made from one.
                    return std::string(payload == nullptr ? "" : payload, length);
                }
                data = nullptr;
                size = 0;
            }
        }
        return "(none)";
    }
    std::string Read(std::chrono::milliseconds timeout) const {
        pollfd readable{fd_.get(), POLLIN, 0};
        char buffer[4096];
        // poll gives 0 on a timeout and -1 on an error. Both come back as an empty string, as does
        // a failed read below, so callers see plain silence.
        if (poll(&readable, 1, static_cast<int>(timeout.count())) < 1) {
            return {};
        }
        const ssize_t n = read(fd_.get(), buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    aht::UniqueFd fd_;
    CKorvanMsgHelper frames_;
};

TEST(McuSim, AnswersTheVersionRequestUnlessSilenced) {
    testkit::PtyPair line;
    testkit::McuSim sim(line);
    LinkEnd link(line.slavePath());
    link.Write(mcu::Frame(mcu::kVersionRequest, "v"));
    EXPECT_EQ(link.ReadFrame(mcu::kVersionAnswer), mcu::VersionPayload(1011));
    sim.SetAnswerVersion(false);
    link.Write(mcu::Frame(mcu::kVersionRequest, "v"));
    // A passing run waits this timeout out in full, hence 300 ms instead of the default 5 s.
    EXPECT_EQ(link.ReadFrame(mcu::kVersionAnswer, 300ms), "(none)");
    // Both requests were recorded, so the missing answer above was withheld and not the result of
    // a lost request.
    EXPECT_EQ(sim.Payloads(mcu::kVersionRequest), (std::vector<std::string>{"v", "v"}));
}

TEST(McuSim, RelaysBoardCommandsWholeAndTheBoardsAnswersBack) {
    testkit::GnssBoardSim board;
    testkit::PtyPair line;
    testkit::McuSimOptions options;
    // The simulator takes its options when constructed, so the board and its path must exist
    // first. Destruction runs the other way round and ends the simulator before the board.
    options.boardLine = board.commandPath();
    testkit::McuSim sim(line, options);
    LinkEnd link(line.slavePath());
    link.Write(mcu::Frame(mcu::kGnssCommand, "unlogall com1\r\n"));
    // The expected answer is made from the command without its line end, while the board's own
    // record below keeps the "\r\n".
    EXPECT_EQ(link.ReadFrame(mcu::kGnssAnswer), GnssBoardSim::MakerAnswer("unlogall com1", true));
    ASSERT_TRUE(board.WaitForJournal(1));
    EXPECT_EQ(board.Commands(testkit::GnssBoardSim::Line::kCommand), std::vector<std::string>{"unlogall com1\r\n"});
}

// ---- The program

class McusimProgram : public ::testing::Test {
protected:
    // The directory has to exist before the program starts, since the link goes into it. The
    // link's appearance is then the sign that a test may open the line.
    void SetUp() override {
        std::filesystem::create_directories(root.at("/dev"));
        program = std::make_unique<testkit::ChildProcess>(std::vector<std::string>{
            RX_MCUSIM, "--link", link.string(), "--version", "1011", "--journal", (root / "journal.txt").string()});
        ASSERT_TRUE(testkit::WaitUntil([&] { return std::filesystem::exists(link); }));
    }
    void SetLine(int line, int value) const {
        testkit::WriteFile(root.at("/sys/class/gpio/gpio" + std::to_string(line) + "/value"), std::to_string(value));
    }
    // The journal is read after the program has exited, when nothing more can be added to it.
    std::string StopAndReadJournal() {
        kill(program->pid(), SIGTERM);
        EXPECT_EQ(program->Wait(), 0);
        return testkit::ReadFile(root / "journal.txt");
    }

    // The order matters: link is computed from root, and program, declared last, is destroyed
    // first, while root still exists.
    testkit::SysRoot root;
    const std::filesystem::path link = root.at("/dev/ttyHS1");
    std::unique_ptr<testkit::ChildProcess> program;
};

TEST_F(McusimProgram, RunsTheApplicationThenTheBootloaderAsTheGpioLinesSay) {
    LinkEnd end(link.string());
    ASSERT_TRUE(end.ok());
    end.Write(mcu::Frame(mcu::kVersionRequest, "v"));
    EXPECT_EQ(end.ReadFrame(mcu::kVersionAnswer), mcu::VersionPayload(1011));

    SetLine(386, 0);
    SetLine(483, 1);
    // The program is a process of its own; the pause gives it time to see 386 at 0 before the next
    // write replaces that value. 483 is already 1 when 386 rises.
    std::this_thread::sleep_for(50ms);
    SetLine(386, 1);
    std::string answer;
    // A byte sent before the bootloader listens may go unanswered, so it is sent again on each
    // attempt, with up to 100 ms for the reply.
    ASSERT_TRUE(testkit::WaitUntil([&] {
        end.Write("\x7F");
        answer = end.Read(100ms);
        return !answer.empty();
    }));
    EXPECT_EQ(answer, "\x79");
    const std::string journal = StopAndReadJournal();
    EXPECT_NE(journal.find("mode bootloader"), std::string::npos) << journal;
    EXPECT_NE(journal.find("app "), std::string::npos) << journal;
    EXPECT_NE(journal.find("boot "), std::string::npos) << journal;
    EXPECT_FALSE(std::filesystem::exists(link));
}

}  // namespace
