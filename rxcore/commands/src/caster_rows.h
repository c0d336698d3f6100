#pragma once

// The configuration keys of one NTRIP caster row (the receiver's own
// network or the field controller's), for the base and for the rover; the
// mode and link commands store a caster's settings through them.

#include <string>

#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"

namespace link_words {

// The address and port keys of a link, and the address list that records
// it (none for the base's TCP link).
struct EndpointKeys {
    void (CfgChanges::*address)(const std::string&);
    void (CfgChanges::*port)(const unsigned short&);
    CfgText CRtkCfg::*list;
    void (CfgChanges::*putList)(const std::string&);
};

inline constexpr EndpointKeys kKcsBase{&CfgChanges::Put_KVNNET_BADDR, &CfgChanges::Put_KVNNET_BPORT,
                                       &CRtkCfg::KVNNET_BLIST, &CfgChanges::Put_KVNNET_BLIST};
inline constexpr EndpointKeys kPdaKcsBase{&CfgChanges::Put_PDAKVN_BADDR, &CfgChanges::Put_PDAKVN_BPORT,
                                          &CRtkCfg::KVNNET_BLIST, &CfgChanges::Put_KVNNET_BLIST};
inline constexpr EndpointKeys kTcpBase{&CfgChanges::Put_TCP_BADDR, &CfgChanges::Put_TCP_BPORT, nullptr, nullptr};
inline constexpr EndpointKeys kKcsRover{&CfgChanges::Put_KVNNET_RADDR, &CfgChanges::Put_KVNNET_RPORT,
                                        &CRtkCfg::KVNNET_RLIST, &CfgChanges::Put_KVNNET_RLIST};
inline constexpr EndpointKeys kPdaKcsRover{&CfgChanges::Put_PDAKVN_RADDR, &CfgChanges::Put_PDAKVN_RPORT,
                                           &CRtkCfg::KVNNET_RLIST, &CfgChanges::Put_KVNNET_RLIST};
inline constexpr EndpointKeys kTcpRover{&CfgChanges::Put_TCP_RADDR, &CfgChanges::Put_TCP_RPORT, &CRtkCfg::TCP_RLIST,
                                        &CfgChanges::Put_TCP_RLIST};
inline constexpr EndpointKeys kPdaTcpRover{&CfgChanges::Put_PDATCP_RADDR, &CfgChanges::Put_PDATCP_RPORT,
                                           &CRtkCfg::TCP_RLIST, &CfgChanges::Put_TCP_RLIST};

// The keys of a caster: address, port and mount point.
struct CasterKeys {
    void (CfgChanges::*address)(const std::string&);
    void (CfgChanges::*port)(const unsigned short&);
    void (CfgChanges::*mount)(const std::string&);
};

struct RoverCasterKeys {
    CasterKeys caster;
    void (CfgChanges::*vrs)(const int&);
    CfgText CRtkCfg::*storedAddress;
    int cmccLink;   // the link a "cmcc" address selects
    bool autoBase;  // mode rover reads this row's port with the C prefixes
};

inline constexpr CasterKeys kCorsBase{&CfgChanges::Put_CORS_BADDR, &CfgChanges::Put_CORS_BPORT,
                                      &CfgChanges::Put_CORS_BMOUNT};
inline constexpr CasterKeys kPdaCorsBase{&CfgChanges::Put_PDACORS_BADDR, &CfgChanges::Put_PDACORS_BPORT,
                                         &CfgChanges::Put_PDACORS_BMOUNT};
inline constexpr RoverCasterKeys kCorsRover{
    {&CfgChanges::Put_CORS_RADDR, &CfgChanges::Put_CORS_RPORT, &CfgChanges::Put_CORS_RMOUNT},
    &CfgChanges::Put_CORS_RVRS,
    &CRtkCfg::CORS_RADDR,
    11,
    false};
inline constexpr RoverCasterKeys kPdaCorsRover{
    {&CfgChanges::Put_PDACORS_RADDR, &CfgChanges::Put_PDACORS_RPORT, &CfgChanges::Put_PDACORS_RMOUNT},
    &CfgChanges::Put_PDACORS_RVRS,
    &CRtkCfg::PDACORS_RADDR,
    12,
    true};

// An address the CMCC service stands for.
inline bool IsCmccAddress(const std::string& address) { return address == "cmcc" || address == "CMCC"; }

inline std::string CasterKey(const std::string& address, const std::string& port) { return address + ":" + port; }
inline std::string CasterEntry(const std::string& address, const std::string& port, const std::string& mount) {
    return CasterKey(address, port) + "/" + mount;
}

// Stores a link's address and port and adds address:port to its list.
void StoreEndpoint(const CRtkCfg& cfg, CfgChanges& changes, const EndpointKeys& keys, const std::string& address,
                   unsigned short port);

// Stores a caster's address, port and mount point and adds
// address:port/mount to the base's or the rover's caster list; the key of
// the caster's credentials.
std::string StoreCaster(const CRtkCfg& cfg, CfgChanges& changes, const CasterKeys& keys, bool rover,
                        const std::string& address, unsigned short port, const std::string& mount);

}  // namespace link_words
