/*
 * Runs CLoginSlots::MakeRoom against a table of held connections and checks whether a newcomer
 * gets room and which connection is closed for it. Each case spells its connections one character
 * apiece; the test builds them, locks the logins, calls MakeRoom once and records the name passed
 * to the callback. The rows fix the order of choice: a logged-in connection keeps its slot, one
 * past its first read goes before one that is not, and the oldest goes first among equals.
 */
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
    char state;
    Clock::time_point acceptedAt;
    bool LoggedIn() const { return state == 'L'; }
    bool FirstReadSpent() const { return state == 'S'; }
    Clock::time_point AcceptedAt() const { return acceptedAt; }
};

// Connections accepted one second apart, in this order, each logged in
// ('L'), not logged in and past its first read ('S'), or neither ('-');
// `closed` is the one closed to make room ("" for none).
struct RoomCase {
    const char* what;
    size_t slots;
    std::string states;
    bool room;
    std::string closed;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's label instead of the
// raw bytes of the struct.
void PrintTo(const RoomCase& c, std::ostream* out) { *out << c.what; }

class LoginSlotsRoom : public testing::TestWithParam<RoomCase> {};

RX_GCC12_STRING_WARNINGS_OFF
TEST_P(LoginSlotsRoom, ForANewcomer) {
    const RoomCase& c = GetParam();
    const Clock::time_point start = Clock::now();
    std::vector<std::shared_ptr<Connection>> held;
    for (size_t i = 0; i < c.states.size(); ++i) {
        // c0 is accepted at start, c1 a second later and so on, so in "--S" the one closed, c2, is
        // the newest.
        held.push_back(std::make_shared<Connection>(
            Connection{"c" + std::to_string(i), c.states[i], start + seconds(static_cast<long>(i))}));
    }
    // Accepted in another order than listed: the time decides.
    std::reverse(held.begin(), held.end());
    CLoginSlots slots(c.slots);
    std::string closed;
    // MakeRoom takes what LockLogins returns, so the lock comes first; the local keeps that result
    // alive until the test body ends.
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
    testing::Values(RoomCase{"NoneTaken", 3, "", true, ""}, RoomCase{"OneFree", 3, "--", true, ""},
                    RoomCase{"AllTakenNoneLoggedIn", 3, "---", true, "c0"},
                    RoomCase{"TheOldestHasLoggedIn", 3, "L--", true, "c1"},
                    RoomCase{"OnlyTheNewestWaits", 3, "LL-", true, "c2"},
                    RoomCase{"AllLoggedIn", 3, "LLL", false, ""},
                    RoomCase{"MoreHeldThanSlots", 2, "LL-", true, "c2"},
                    RoomCase{"TenSlotsNoneLoggedIn", 10, std::string(10, '-'), true, "c0"},
                    RoomCase{"OneThatSpentItsFirstReadGoesBeforeOlderOnes", 3, "--S", true, "c2"},
                    RoomCase{"TheOldestOfThoseThatSpentIt", 3, "-SS", true, "c1"},
                    RoomCase{"ALoggedInOneKeepsItsSlot", 3, "LS-", true, "c1"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
