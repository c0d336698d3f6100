#pragma once

// The configuration keys of one NTRIP caster row (the receiver's own
// network or the field controller's), for the base and for the rover; the
// mode and link commands store a caster's settings through them.

#include <string>

#include "config/rtk_cfg.h"

namespace link_words {

struct BaseCasterKeys {
    void (CRtkCfg::*address)(const std::string&);
    void (CRtkCfg::*port)(const unsigned short&);
    void (CRtkCfg::*mount)(const std::string&);
};

struct RoverCasterKeys {
    void (CRtkCfg::*address)(const std::string&);
    void (CRtkCfg::*port)(const unsigned short&);
    void (CRtkCfg::*mount)(const std::string&);
    void (CRtkCfg::*vrs)(const int&);
    CfgText CRtkCfg::*storedAddress;
    int cmccLink;   // the link a "cmcc" address selects
    bool autoBase;  // mode rover reads this row's port with the C prefixes
};

inline constexpr BaseCasterKeys kCorsBase{&CRtkCfg::Put_CORS_BADDR, &CRtkCfg::Put_CORS_BPORT,
                                          &CRtkCfg::Put_CORS_BMOUNT};
inline constexpr BaseCasterKeys kPdaCorsBase{&CRtkCfg::Put_PDACORS_BADDR, &CRtkCfg::Put_PDACORS_BPORT,
                                             &CRtkCfg::Put_PDACORS_BMOUNT};
inline constexpr RoverCasterKeys kCorsRover{&CRtkCfg::Put_CORS_RADDR,
                                            &CRtkCfg::Put_CORS_RPORT,
                                            &CRtkCfg::Put_CORS_RMOUNT,
                                            &CRtkCfg::Put_CORS_RVRS,
                                            &CRtkCfg::CORS_RADDR,
                                            11,
                                            false};
inline constexpr RoverCasterKeys kPdaCorsRover{&CRtkCfg::Put_PDACORS_RADDR,
                                               &CRtkCfg::Put_PDACORS_RPORT,
                                               &CRtkCfg::Put_PDACORS_RMOUNT,
                                               &CRtkCfg::Put_PDACORS_RVRS,
                                               &CRtkCfg::PDACORS_RADDR,
                                               12,
                                               true};

// An address the CMCC service stands for.
inline bool IsCmccAddress(const std::string& address) { return address == "cmcc" || address == "CMCC"; }

inline std::string CasterKey(const std::string& address, const std::string& port) { return address + ":" + port; }
inline std::string CasterEntry(const std::string& address, const std::string& port, const std::string& mount) {
    return CasterKey(address, port) + "/" + mount;
}

}  // namespace link_words
