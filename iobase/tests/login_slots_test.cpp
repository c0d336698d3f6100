#include "iobase/login_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "taskkit/gcc12_string_warnings.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

struct Connection {
    std::string name;
    bool loggedIn;
    Clock::time_point acceptedAt;
    bool LoggedIn() const { return loggedIn; }
    Clock::time_point AcceptedAt() const { return acceptedAt; }
};

// Connections accepted one second apart, in this order; `closed` is the one
// closed to make room ("" for none).
struct RoomCase {
    const char* what;
    size_t slots;
    std::vector<bool> loggedIn;
    bool room;
    std::string closed;
};

void PrintTo(const RoomCase& c, std::ostream* out) { *out << c.what; }

class LoginSlotsRoom : public testing::TestWithParam<RoomCase> {};

RX_GCC12_STRING_WARNINGS_OFF
TEST_P(LoginSlotsRoom, ForANewcomer) {
    const RoomCase& c = GetParam();
    const Clock::time_point start = Clock::now();
    std::vector<std::shared_ptr<Connection>> held;
    for (size_t i = 0; i < c.loggedIn.size(); ++i) {
        held.push_back(std::make_shared<Connection>(
            Connection{"c" + std::to_string(i), c.loggedIn[i], start + seconds(static_cast<long>(i))}));
    }
    // Accepted in another order than listed: the time decides.
    std::reverse(held.begin(), held.end());
    CLoginSlots slots(c.slots);
    std::string closed;
    const auto logins = slots.LockLogins();
    EXPECT_EQ(c.room, slots.MakeRoom(logins, held, [&](const std::shared_ptr<Connection>& gone) {
        EXPECT_TRUE(closed.empty()) << "one at most";
        closed = gone->name;
    }));
    EXPECT_EQ(c.closed, closed);
}
RX_GCC12_STRING_WARNINGS_ON

INSTANTIATE_TEST_SUITE_P(
    LoginSlots, LoginSlotsRoom,
    testing::Values(RoomCase{"NoneTaken", 3, {}, true, ""}, RoomCase{"OneFree", 3, {false, false}, true, ""},
                    RoomCase{"AllTakenNoneLoggedIn", 3, {false, false, false}, true, "c0"},
                    RoomCase{"TheOldestHasLoggedIn", 3, {true, false, false}, true, "c1"},
                    RoomCase{"OnlyTheNewestWaits", 3, {true, true, false}, true, "c2"},
                    RoomCase{"AllLoggedIn", 3, {true, true, true}, false, ""},
                    RoomCase{"MoreHeldThanSlots", 2, {true, true, false}, true, "c2"},
                    RoomCase{"TenSlotsNoneLoggedIn", 10, std::vector<bool>(10, false), true, "c0"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
