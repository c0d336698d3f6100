#pragma once

// The ports of the listening outputs, the TCP cast server and the NTRIP
// caster: the port a stored 0 stands for, and the rule that keeps them off
// the receiver's own servers and off each other. Two servers on one port
// share its connections (field books would land on the cast), so the data
// output command, every remote path that stores the ports and the start of
// each output hold to the same rule.

#include <array>

#include "fieldbook/hb_types.h"
#include "visbridge/vc_vocabulary.h"

namespace output_ports {

inline constexpr unsigned kDefaultTcpCastPort = 8000;
inline constexpr unsigned kDefaultCasterPort = 2101;

// The port a stored value stands for: 0 is the output's default.
constexpr unsigned TcpCastPort(unsigned stored) { return stored != 0 ? stored : kDefaultTcpCastPort; }
constexpr unsigned CasterPort(unsigned stored) { return stored != 0 ? stored : kDefaultCasterPort; }

// A server that listens, or would once on.
struct Listener {
    const char* name;
    bool on;
    unsigned port;
};

inline constexpr const char* kTcpCastName = "TCP cast server";
inline constexpr const char* kCasterName = "NTRIP caster";

// The receiver's own servers, always on.
inline constexpr std::array kOwnServers{
    Listener{"field-book server", true, khb::kWifiServerPort},
    Listener{"vision link", true, vc::kVisionLinkPort},
};

// The server already on the port that `output` takes: one of the
// receiver's own, or `other` while it is on; null when the port is free.
inline const Listener* PortHolder(const Listener& output, const Listener& other) {
    for (const Listener& own : kOwnServers) {
        if (own.port == output.port) {
            return &own;
        }
    }
    return other.on && other.port == output.port ? &other : nullptr;
}

}  // namespace output_ports
