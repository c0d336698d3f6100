/*
 * Resolves host names for four kinds of link, each on a lane of its own, so that a slow look-up
 * for one link does not hold up another's. Post finds the lane by connection id and queues the
 * work, which calls the resolver and hands name and address to the answer callback. An answer
 * travels as one payload, name and address parted by a NUL, and Parse takes it apart again.
 */
#include "controller/link_lookups.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "iobase/rtk_types.h"

std::string LookUpAnswer::Payload() const {
    std::string payload = name;
    payload += '\0';
    payload += address;
    return payload;
}

LookUpAnswer LookUpAnswer::Parse(const char* payload, int size) {
    if (payload == nullptr || size < 1) {
        return {};
    }
    const std::string_view bytes(payload, static_cast<size_t>(size));
    const size_t end = bytes.find('\0');
    if (end == std::string_view::npos) {
        return {std::string(bytes), {}};
    }
    const std::string_view address = bytes.substr(end + 1);
    return {std::string(bytes.substr(0, end)), std::string(address.substr(0, address.find('\0')))};
}

CLinkLookups::CLinkLookups(Resolver resolver, Answered answered)
    : _resolver(std::move(resolver)),
      _answered(std::move(answered)),
      _lanes{{{CONNID_NTRIP_CLIENT, CSlowLane("NetLookupRover")},
              {CONNID_SRCTBL, CSlowLane("NetLookupTable")},
              {CONNID_NTRIP_SERVER, CSlowLane("NetLookupBase")},
              {CONNID_TCP_PUSH, CSlowLane("NetLookupPush")}}} {}

// An id without a lane gives false and nothing is queued. The task uses this object, so the object
// must outlive it.
bool CLinkLookups::Post(int connId, std::string name) {
    CSlowLane* const lane = LaneOf(connId);
    // One key per lane: the newest look-up of the link waits in the older's
    // place.
    return lane != nullptr && lane->Post("look-up", [this, connId, name = std::move(name)] {
        _answered(connId, {name, _resolver(name)});
    });
}

void CLinkLookups::Stop() {
    // All lanes refuse new work before the first is stopped, so none takes a look-up while another
    // is winding down.
    for (LinkLane& link : _lanes) {
        link.lane.StopTaking();
    }
    for (LinkLane& link : _lanes) {
        link.lane.Stop();
    }
}

bool CLinkLookups::Idle() const {
    return std::ranges::all_of(_lanes, [](const LinkLane& link) { return link.lane.Idle(); });
}

CSlowLane* CLinkLookups::LaneOf(int connId) {
    const auto link = std::ranges::find(_lanes, connId, &LinkLane::connId);
    return link == _lanes.end() ? nullptr : &link->lane;
}
