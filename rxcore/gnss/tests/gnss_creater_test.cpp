// The factories: command set and firmware updater of each board family and
// board number.
#include "gnss/gnss_creater.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "gnss/gnss_helper.h"
#include "gnss/kvs_cmder.h"
#include "gnss/novatel_cmder.h"
#include "gnss/trmb_cmder.h"
#include "gnss/unicore_cmder.h"
#include "testkit/output_capture.h"

namespace gnss_test {
namespace {

// False for a null pointer, and true for classes derived from Expected too, so it tells the kind
// of command set and not its exact class.
template <class Expected>
bool Is(const std::unique_ptr<CGnssCmder>& cmder) {
    return dynamic_cast<Expected*>(cmder.get()) != nullptr;
}

TEST(CGnssCreater, MakesTheCommandSetOfEachFamily) {
    const auto sender = std::make_shared<CGnssCmdSenderImp>(0);
    const auto make = [&](int family) {
        // The factory returns a raw pointer that the caller must delete, so it is wrapped at once.
        // The cast lets the test pass numbers that are no family, such as 5.
        return std::unique_ptr<CGnssCmder>(CGnssCreater::CreateGnssCmder(static_cast<GnssBoardT>(family), sender));
    };
    EXPECT_TRUE(Is<CKvsCmder>(make(GNSS_BOARD_KVS)));
    EXPECT_TRUE(Is<CUnicoreCmder>(make(GNSS_BOARD_UNICORE)));
    EXPECT_TRUE(Is<CUnicoreCmder>(make(GNSS_BOARD_UNICORE_MINI)));
    EXPECT_TRUE(Is<CTrmbCmder>(make(GNSS_BOARD_TRIMBLE)));
    EXPECT_TRUE(Is<CNovatelCmder>(make(GNSS_BOARD_NOVATEL)));
    // The capture starts only here because just the unsupported family is expected to print. It
    // returns null and names the number it was given.
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(nullptr, make(5));
    EXPECT_NE(std::string::npos, log.Take().find("gnss board not support: 5"));
}

// One row of the updater table. An empty family means the board has no updater; the bauds and the
// directory of such a row are not looked at.
struct BoardCase {
    int board;
    std::optional<GnssBoardT> family;
    unsigned first;
    unsigned second;
    const char* binDir;
};

// GoogleTest finds this by argument-dependent lookup and prints the board number in a failure
// instead of the raw bytes of the struct.
void PrintTo(const BoardCase& c, std::ostream* out) { *out << "board " << c.board; }

class UpdaterPerBoard : public ::testing::TestWithParam<BoardCase> {};

TEST_P(UpdaterPerBoard, PicksFamilyBaudsAndSubDirectory) {
    const BoardCase& c = GetParam();
    const std::optional<GnssUpdaterChoice> choice = GnssUpdaterFor(c.board);
    // The choice and the finished updater come from two functions that must agree: a board has
    // both or neither.
    std::unique_ptr<CGnssUpdateAdapter> adapter(CreateBoardUpdater(c.board));
    // Fatal on purpose: the lines below dereference both optionals, which is valid only when their
    // presence matches and the early return was not taken.
    ASSERT_EQ(c.family.has_value(), choice.has_value());
    EXPECT_EQ(c.family.has_value(), adapter != nullptr);
    if (!choice) {
        return;
    }
    EXPECT_EQ(*c.family, choice->family);
    EXPECT_EQ(c.first, choice->downloadBaud);
    EXPECT_EQ(c.second, choice->secondBaud);
    // The bauds play no part in the directory, so zeros do. The result is the sub-directory alone,
    // without the "/fw" passed in.
    EXPECT_EQ(c.binDir, CGnssHelper::CreateGnssUpdaterPtr(choice->family, "/fw", 0, 0)->GetBinDir());
}

// Boards of one family can differ in speed: 12 uses 921600 and 13 uses 115200. Board 1 is the one
// row whose two bauds differ, which would reveal them being swapped. Boards 1 and 8 share a
// directory though their families differ.
INSTANTIATE_TEST_SUITE_P(Boards, UpdaterPerBoard,
                         ::testing::Values(BoardCase{0, GNSS_BOARD_KVS, 921600, 921600, "/korvan"},
                                           BoardCase{12, GNSS_BOARD_KVS, 921600, 921600, "/korvan"},
                                           BoardCase{13, GNSS_BOARD_KVS, 115200, 115200, "/korvan"},
                                           BoardCase{1, GNSS_BOARD_UNICORE, 115200, 460800, "/unicoremini"},
                                           BoardCase{8, GNSS_BOARD_UNICORE_MINI, 460800, 460800, "/unicoremini"},
                                           BoardCase{9, GNSS_BOARD_UNICORE_MINI, 460800, 460800, "/unicoremini"},
                                           BoardCase{3, std::nullopt, 0, 0, ""}, BoardCase{4, std::nullopt, 0, 0, ""},
                                           BoardCase{7, std::nullopt, 0, 0, ""}),
                         [](const auto& info) { return "Board" + std::to_string(info.param.board); });

TEST(UpdaterFactory, AFamilyWithoutUpdaterIsLoggedAndGivesNone) {
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(nullptr, CGnssHelper::CreateGnssUpdaterPtr(GNSS_BOARD_TRIMBLE, "/fw", 1, 2));
    EXPECT_EQ(nullptr, CGnssCreater::CreateGnssUpdater(GNSS_BOARD_NOVATEL, "/fw", 1, 2));
    // Both factories run before the log is read once, so the test needs a line for each type but
    // does not depend on which call wrote which.
    const std::string output = log.Take();
    EXPECT_NE(std::string::npos, output.find("board type error: 3"));
    EXPECT_NE(std::string::npos, output.find("board type error: 4"));
}

}  // namespace
}  // namespace gnss_test
