#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "controller/slow_lane.h"

// What a look-up found for a link: the name it was asked for and its dotted
// address, empty when the look-up failed. NET_CMD_RESOLVED carries it with
// the link's connection id as source, so that the answer acts only on the
// link that asked, and only while that link still waits for that name.
struct LookUpAnswer {
    std::string name;
    std::string address;

    // The name, a NUL, the address.
    std::string Payload() const;
    static LookUpAnswer Parse(const char* payload, int size);
};

// The host-name look-ups of the correction links (rover link, source-table
// client, base output, TCP push), each link's on a lane of its own, so that
// a name that answers late, or never (the resolver gives up at its own
// time-out), holds up no other link's look-up. One look-up waits per link at
// most, the newest in the older's place: the threads and the work waiting
// are bounded by the links, whatever names they are given.
//
// A look-up is no call that a signal ends (the resolver waits on), so Stop
// drops the waiting look-ups and waits for the running ones, all lanes at
// once: one resolver time-out at most.
class CLinkLookups {
public:
    // Resolves a name: its dotted address, empty when it has none.
    using Resolver = std::function<std::string(const std::string& name)>;
    using Answered = std::function<void(int connId, const LookUpAnswer& answer)>;

    // The host names a resolve request carries are cut to this many bytes.
    static constexpr size_t kNameSize = 128;

    CLinkLookups(Resolver resolver, Answered answered);

    // Looks the name up on the link's lane and hands the answer on, from
    // that lane: false for a connection id that is no link's, or after Stop.
    bool Post(int connId, std::string name);
    void Stop();
    // No look-up running or waiting.
    bool Idle() const;

    // The name a link with this address asks for.
    static std::string NameOf(const std::string& address) { return address.substr(0, kNameSize); }

private:
    struct LinkLane {
        int connId;
        CSlowLane lane;
    };

    CSlowLane* LaneOf(int connId);

    const Resolver _resolver;
    const Answered _answered;
    std::array<LinkLane, 4> _lanes;
};
