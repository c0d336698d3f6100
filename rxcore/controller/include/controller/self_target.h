#pragma once

// The receiver never connects to itself. A link or output aimed at one of
// its own addresses and at a port one of its servers listens on would talk
// to that server as a client from inside: a push to the field-book port
// would have its greeting taken as a field book's login. Such a target is
// refused where a command or a record sets it, and the channel of every
// outgoing link refuses it again at connect time, after resolving a host
// name, so that a target stored before is never opened either.

#include <algorithm>
#include <string>

#include "config/rtk_cfg.h"
#include "controller/output_ports.h"
#include "iobase/cutil.h"
#include "iobase/own_address.h"

namespace self_target {

// Whether a host text names this receiver: "localhost", a loopback address
// (all of 127/8 reaches the host), the unspecified 0.0.0.0 (a connect to it
// lands here) or an address of one of its interfaces. Other host names are
// not resolved here; the connect resolves and checks them.
inline bool IsOwnHost(std::string host) {
    if (host == "localhost") {
        return true;
    }
    if (!CUtil::IsIPAddress(host)) {
        return false;
    }
    CUtil::TrimIpStr(host);
    return host == "0.0.0.0" || host.starts_with("127.") || IsInterfaceAddress(host);
}

// Whether a port is one the receiver's servers listen on: the field-book
// server's, the vision link's, and the TCP cast server's and the NTRIP
// caster's as stored.
inline bool IsOwnPort(unsigned port, const CRtkCfg& cfg) {
    return std::ranges::any_of(output_ports::kOwnServers,
                               [port](const output_ports::Listener& own) { return own.port == port; }) ||
           port == output_ports::TcpCastPort(cfg.TCPCAST_PORT.load()) ||
           port == output_ports::CasterPort(cfg.NTRIPCAST_PORT.load());
}

// Whether a link or output target (host text, port) is the receiver itself.
inline bool IsSelfTarget(const std::string& host, unsigned port, const CRtkCfg& cfg) {
    return IsOwnPort(port, cfg) && IsOwnHost(host);
}

// Whether a port is one the receiver's servers listen on now: the TCP cast
// server's and the caster's count while they are switched on. A peer on
// another host can share an address with the receiver where both live in
// one network namespace (the sandbox), so a port no server of the receiver
// holds is never refused at connect time.
inline bool IsListeningPortNow(unsigned port, const CRtkCfg& cfg) {
    return std::ranges::any_of(output_ports::kOwnServers,
                               [port](const output_ports::Listener& own) { return own.port == port; }) ||
           (cfg.TCPCAST_ON.load() != 0 && port == output_ports::TcpCastPort(cfg.TCPCAST_PORT.load())) ||
           (cfg.NTRIPCAST_ON.load() != 0 && port == output_ports::CasterPort(cfg.NTRIPCAST_PORT.load()));
}

// The rule the link channels hold every connect to, with the settings in
// use (CTcpClient::RefuseTargets).
inline bool IsSelfTargetNow(const std::string& dotted, unsigned port) {
    const CRtkCfg* const cfg = CRtkCfg::GetInstance();
    return cfg != nullptr && IsListeningPortNow(port, *cfg) && IsOwnHost(dotted);
}

}  // namespace self_target
