#pragma once

#include <array>
#include <cstdint>

#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "iobase/nmea_msg.h"
#include "iobase/rtk_types.h"

// The NMEA sentences the data outputs can carry: the command word, the
// output-mask bit, the board's period in nmeacfg_tag and its key in the
// store, and the period a selection without one gets.
struct NmeaOutSentence {
    const char* word;
    const char* key;
    uint32_t bit;
    double nmeacfg_tag::*period;
    CfgMemberOf<double> CRtkCfg::*cache;
    double defaultPeriod;
};

// In the order the commands match their words.
inline constexpr std::array<NmeaOutSentence, 8> kNmeaOutSentences{{
    {"gga", "NMEAOUT_GGA", 1u << NMEA_GGA, &nmeacfg_tag::gga, &CRtkCfg::NMEAOUT_GGA, 1},
    {"gsa", "NMEAOUT_GSA", 1u << NMEA_GSA, &nmeacfg_tag::gsa, &CRtkCfg::NMEAOUT_GSA, 1},
    {"gsv", "NMEAOUT_GSV", 1u << NMEA_GSV, &nmeacfg_tag::gsv, &CRtkCfg::NMEAOUT_GSV, 5},
    {"gst", "NMEAOUT_GST", 1u << NMEA_GST, &nmeacfg_tag::gst, &CRtkCfg::NMEAOUT_GST, 1},
    {"gll", "NMEAOUT_GLL", 1u << NMEA_GLL, &nmeacfg_tag::gll, &CRtkCfg::NMEAOUT_GLL, 1},
    {"rmc", "NMEAOUT_RMC", 1u << NMEA_RMC, &nmeacfg_tag::rmc, &CRtkCfg::NMEAOUT_RMC, 1},
    {"vtg", "NMEAOUT_VTG", 1u << NMEA_VTG, &nmeacfg_tag::vtg, &CRtkCfg::NMEAOUT_VTG, 1},
    {"zda", "NMEAOUT_ZDA", 1u << NMEA_ZDA, &nmeacfg_tag::zda, &CRtkCfg::NMEAOUT_ZDA, 1},
}};

// The order in which the reports list the selected sentences (indices of
// kNmeaOutSentences).
inline constexpr std::array<int, 8> kNmeaReportOrder{0, 1, 2, 3, 4, 5, 7, 6};

inline constexpr uint32_t kNmeaSentenceBits = (1u << NMEA_GGA) | (1u << NMEA_GSA) | (1u << NMEA_GSV) |
                                              (1u << NMEA_GST) | (1u << NMEA_GLL) | (1u << NMEA_RMC) |
                                              (1u << NMEA_VTG) | (1u << NMEA_ZDA);
// Report bits of the output mask beside the sentences.
inline constexpr uint32_t kDiffOutBit = 1u << 19;
inline constexpr uint32_t kTiltOutBit = 1u << 30;

// Keys read and written by name only.
inline constexpr const char* kLogoutTiltKey = "LOGOUT_TILT";
inline constexpr const char* kLogoutDiffKey = "LOGOUT_DIFF";
inline constexpr const char* kTcpCastOnDataKey = "TCPCAST_ONDATA";
inline constexpr const char* kTcpPushOnDataKey = "TCPPUSH_ONDATA";

// The data outputs as switched: each output on (1) or off (0), the output
// mask (sentence and report bits) and the board's NMEA periods.
struct DataOutputs {
    int hb = 0;
    int serial = 0;
    int tcpCast = 0;
    int ntripCast = 0;
    int tcpPush = 0;
    uint32_t mask = 0;
    nmeacfg_tag periods{};
};

// Each output's switch key and cache member, in the order they are stored.
struct DataOutputSwitch {
    int DataOutputs::*on;
    const char* key;
    CfgMemberOf<unsigned> CRtkCfg::*cache;
};
inline constexpr std::array<DataOutputSwitch, 5> kDataOutputSwitches{{
    {&DataOutputs::hb, "BTOUT_ON", &CRtkCfg::BTOUT_ON},
    {&DataOutputs::serial, "SERIALOUT_ON", &CRtkCfg::SERIALOUT_ON},
    {&DataOutputs::tcpCast, "TCPCAST_ON", &CRtkCfg::TCPCAST_ON},
    {&DataOutputs::ntripCast, "NTRIPCAST_ON", &CRtkCfg::NTRIPCAST_ON},
    {&DataOutputs::tcpPush, "TCPPUSH_ON", &CRtkCfg::TCPPUSH_ON},
}};

// The outputs as the store holds them.
DataOutputs StoredDataOutputs(CRtkCfg& cfg);
// The outputs' settings for the store: every switch, and while one is on
// the period of each sentence (0 outside the mask) and the tilt and
// difference bits.
void StoreDataOutputs(const DataOutputs& outputs, CfgChanges& changes);
