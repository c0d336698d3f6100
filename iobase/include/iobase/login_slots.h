#pragma once

#include <algorithm>
#include <cassert>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <tuple>

// A connection as the slots of its server see it, through a pointer: whether
// it has logged in, whether it has sent more than a login or a request
// takes without logging in (CBaseIo::FirstReadSpent), and when it was
// accepted.
template <class Holder>
concept SlotHolder = requires(const Holder& holder) {
    { holder->LoggedIn() } -> std::convertible_to<bool>;
    { holder->FirstReadSpent() } -> std::convertible_to<bool>;
    { holder->AcceptedAt() } -> std::convertible_to<std::chrono::steady_clock::time_point>;
};

// The slots of a server whose connections log in: at most a fixed number of
// connections at once. A newcomer that finds every slot taken gets the slot
// of a connection that has not logged in, which is closed: the one accepted
// first among those that sent more than a login or a request takes, else
// the one accepted first. A connection that has logged in keeps its slot,
// so with every slot held by one the newcomer is refused. Otherwise
// connections that never log in, opened again as soon as they are closed,
// would keep every honest client out; and a fresh connection whose login
// is on its way is not closed for those that sent lines and never log in,
// however fast they come again.
//
// Logins and the choice of a connection to close hold one lock, so a
// connection never logs in while it is being closed as not logged in: a
// login looks its connection up again under the lock.
class CLoginSlots {
public:
    explicit CLoginSlots(size_t count) : _count(count) {}

    size_t Count() const { return _count; }

    // Held by every login and by MakeRoom; taken before the server's other
    // locks.
    [[nodiscard]] std::unique_lock<std::mutex> LockLogins() { return std::unique_lock(_logins); }

    // Whether a newcomer may take a slot among the connections holding one
    // now, with the logins' lock held: true when a slot is free, or after
    // `close` was called with the connection that gives way (see the class
    // comment); false when every slot is held by a connection that has
    // logged in.
    template <class Holders, class Close>
    requires SlotHolder<typename Holders::value_type>
    bool MakeRoom([[maybe_unused]] const std::unique_lock<std::mutex>& logins, const Holders& holders,
                  Close&& close) const {
        assert(logins.owns_lock() && logins.mutex() == &_logins);
        if (std::size(holders) < _count) {
            return true;
        }
        // Those not logged in first, of them those that spent their first
        // read, each group in accept order.
        const auto givesWay = [](const auto& holder) {
            return std::tuple(holder->LoggedIn(), !holder->FirstReadSpent(), holder->AcceptedAt());
        };
        const auto oldest = std::min_element(std::begin(holders), std::end(holders),
                                             [&](const auto& a, const auto& b) { return givesWay(a) < givesWay(b); });
        if (oldest == std::end(holders) || (*oldest)->LoggedIn()) {
            return false;
        }
        close(*oldest);
        return true;
    }

private:
    const size_t _count;
    std::mutex _logins;
};
