// Login, version, device information and diagnosis commands.

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "commands/report_frame.h"
#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "config/sqlite_store.h"
#include "controller/antenna.h"
#include "controller/korvan_rtk.h"
#include "controller/work_mode_rules.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "iobase/cutil.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "net/cmcc_sdk.h"
#include "net/modem_adapter.h"
#include "radio/radio.h"

namespace {

// The board firmware's build number in the version report without a board
// object; with one, the board gives it.
constexpr int kBuildWithoutBoard = 0;

// Rows are found by a linear search on board, so their order is free; of two rows for one board
// the first would count.
struct BoardFamily {
    int board;
    int family;
};

// The family the version report names for a board type; a type not listed
// is written as it is.
constexpr BoardFamily kBoardFamilies[] = {
    {0, 2}, {2, 2}, {5, 2}, {6, 2}, {10, 2}, {11, 2}, {12, 2}, {1, 1}, {8, 1}, {9, 1},
};

// Board 5 gives family 2 and board 8 gives family 1, while a board with no row, such as 7, comes
// back as 7.
int FamilyOfBoard(int board) {
    const auto row = std::ranges::find(kBoardFamilies, board, &BoardFamily::board);
    return row == std::end(kBoardFamilies) ? board : row->family;
}

// A zero-padded text field: up to its first NUL.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    // strnlen stops at N, so a field filled to its last byte without a NUL gives N characters and
    // nothing behind the array is read.
    return std::string(field, strnlen(field, N));
}

// Key ids of the coded values the device information report names.
constexpr int kIdBaseFmt = 0x1007;
constexpr int kIdRadioBPower = 0x1223;
constexpr int kIdRadioBProt = 0x1224;
constexpr int kIdRadioRProt = 0x1243;

// A radio channel that stands for a freely set frequency.
constexpr int kFreeFrequencyChannel = 255;
// The serial output's pacing speed levels.
constexpr int kFastestSerialSpeed = 3;

std::string Base64(const std::string& text) {
    return CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// The NTRIP credentials stored for a caster; empty when none are.
NtripCfg_t CasterCredentials(CSQLite* database, const std::string& address, unsigned port) {
    // The row is looked up by "address:port", and 0 from GetNtripCfg means that it was found. Any
    // other result returns a fresh empty row rather than this one, so values a failed lookup may
    // have left in it never reach a report.
    NtripCfg_t row;
    if (database == nullptr || database->GetNtripCfg(row, address + ":" + std::to_string(port), "ntrip") != 0) {
        return {};
    }
    return row;
}

// What the report needs of the receiver besides the settings.
struct DevinfoSources {
    // Not const, because writing a radio row can also correct the stored channel. The struct
    // borrows this reference and its raw pointers for one report, while deviceId is a copy of its
    // own.
    CRtkCfg& cfg;
    CRadio* radio;  // null without a radio driver
    CSQLite* database;
    bool hasRadio;
    std::string deviceId;
    const char* cmccExpiry;  // null without the correction-service wrapper
};

// The radio row's "channel,frequency". A channel the driver does not have
// is set to 0 and stored (store(0), then the file is saved). The base
// writes a channel's frequency with 4 decimals, the rover in the stream's
// default notation; a free frequency has 4 decimals in both.
template <class StoreChannel>
std::string ChannelAndFrequency(const DevinfoSources& in, int channel, double freeFrequency, bool base,
                                StoreChannel storeChannel) {
    // The null test has to come before GetNumChans. With 16 channels, 0 to 15 are known and 16 is
    // replaced by 0; channel 255 is exempt from the replacement whatever the driver has. A null
    // driver knows no channel.
    const bool known = channel >= 0 && in.radio != nullptr && channel < in.radio->GetNumChans();
    if (channel != kFreeFrequencyChannel && !known) {
        channel = 0;
        // The caller passes the setter, so one helper can correct either the base's or the rover's
        // channel. The report then names the channel that is now stored.
        storeChannel(channel);
        in.cfg.Flush();
    }
    std::string text = std::to_string(channel) + ",";
    // Without a driver there is no frequency to look up, so the text ends after the comma, as in
    // "0,".
    if (in.radio == nullptr) {
        return text;
    }
    // Handled before the lookup, because 255 stands for no entry of the driver's channels; its
    // frequency comes from the settings through freeFrequency.
    if (channel == kFreeFrequencyChannel) {
        return text + rxreport::Fixed(freeFrequency, 4);
    }
    const double frequency = in.radio->GetFreqByChan(channel);
    return text + (base ? rxreport::Fixed(frequency, 4) : rxreport::Plain(frequency));
}

// The base part after "base,": position, correction format and the row of
// BASE_LINK.
void AppendBase(rxreport::ReportText& report, const DevinfoSources& in) {
    CRtkCfg& cfg = in.cfg;
    double position[3] = {cfg.REF_LAT, cfg.REF_LON, cfg.REF_ALT};
    // Unless BASE_FIX is 1 the position comes from the NEWBAT keys. The array is zeroed first so
    // that a key GetCfg does not fill reports 0 and not the fixed reference coordinate.
    if (cfg.BASE_FIX != 1) {
        position[0] = position[1] = position[2] = 0.0;
        cfg.GetCfg("NEWBAT_LAT", position[0]);
        cfg.GetCfg("NEWBAT_LON", position[1]);
        cfg.GetCfg("NEWBAT_ALT", position[2]);
    }
    // A comma follows each value, the last one too, so the correction format is appended directly
    // behind it.
    for (const double value : position) {
        report << rxreport::Fixed(value, 10) << ",";
    }
    report << CRtkCfg::GetValStr(kIdBaseFmt, cfg.BASE_FMT);
    // The word starts with a comma because the row follows the correction format on the same line.
    // The host is copied once, so the report and the credential lookup use the same text. A base
    // row carries a password but no user name; the password is Base64 text and goes in through
    // Secret instead of the plain operator.
    const auto casterRow = [&](const char* word, const CfgText& address, unsigned port, const CfgText& mount) {
        const std::string host = address.Get();
        report << "," << word << "," << host << "," << port << "," << mount.Get() << ",";
        report.Secret(Base64(CasterCredentials(in.database, host, port).basePassword));
    };
    // A link without a case here, or a radio link without a radio, adds nothing, and the base part
    // then ends with the correction format.
    switch (cfg.BASE_LINK) {
        case work_mode::kLinkRadio:
            if (in.hasRadio) {
                report << ",radio," << cfg.RADIO_BBAUD.load() << ","
                       << CRtkCfg::GetValStr(kIdRadioBPower, cfg.RADIO_BPOWER) << ","
                       << CRtkCfg::GetValStr(kIdRadioBProt, cfg.RADIO_BPROT) << ","
                       << ChannelAndFrequency(in, cfg.RADIO_BCHAN, cfg.RADIO_BFREQ, true,
                                              [&](int channel) { cfg.Put_RADIO_BCHAN(channel); });
            }
            break;
        case work_mode::kLinkKcs:
            report << ",korvannet," << cfg.KVNNET_BADDR.Get() << "," << unsigned{cfg.KVNNET_BPORT} << ","
                   << in.deviceId;
            break;
        case work_mode::kLinkPdaKcs:
            report << ",pdakorvan," << cfg.PDAKVN_BADDR.Get() << "," << unsigned{cfg.PDAKVN_BPORT};
            break;
        case work_mode::kLinkCors:
            casterRow("cors", cfg.CORS_BADDR, cfg.CORS_BPORT, cfg.CORS_BMOUNT);
            break;
        case work_mode::kLinkUart: {
            report << ",uart," << cfg.RTKOUT_BAUD.load();
            // The speed is an optional last field: it is left out when GetCfg reports no value. A
            // stored 7 is written as 3 and a stored -1 as 0.
            if (int speed = 0; cfg.GetCfg("RTKOUT_SPEED", speed)) {
                report << "," << std::clamp(speed, 0, kFastestSerialSpeed);
            }
            break;
        }
        case work_mode::kLinkPdaCors:
            casterRow("pda", cfg.PDACORS_BADDR, cfg.PDACORS_BPORT, cfg.PDACORS_BMOUNT);
            break;
        default:
            break;
    }
}

// The rover part after "rover,": the row of ROVER_LINK.
void AppendRover(rxreport::ReportText& report, const DevinfoSources& in) {
    CRtkCfg& cfg = in.cfg;
    // The CORS_VPX value closes the radio, network, caster and CMCC rows; the three ppp rows do
    // not carry it. It stays 0 if the key gives nothing.
    int service = 0;
    cfg.GetCfg("CORS_VPX", service);
    const std::string svc = std::to_string(service);
    // address,port,mount,user,password of a caster row.
    const auto caster = [&](const CfgText& address, unsigned port, const CfgText& mount) {
        const std::string host = address.Get();
        const NtripCfg_t credentials = CasterCredentials(in.database, host, port);
        report << host << "," << port << "," << mount.Get() << ",";
        report.Secret(credentials.roverUser) << ",";
        report.Secret(Base64(credentials.roverPassword));
    };
    // The three switches are packed as bits: USERTCM1021 and USERTCM1025 at 1 with USERTCM1023 at
    // 0 give 1 + 0 + 4 = 5.
    const auto vrsAndMask = [&](int vrs) {
        const int mask = cfg.USERTCM1021 + 2 * cfg.USERTCM1023 + 4 * cfg.USERTCM1025;
        report << "," << (vrs != 0 ? "VRSON" : "VRSOFF") << "," << mask << "," << svc;
    };
    switch (cfg.ROVER_LINK) {
        case work_mode::kLinkRadio:
            // Without a radio the report ends after "rover,". With one, the row differs from the
            // base's in having no power field and in ending with the service value.
            if (in.hasRadio) {
                report << "radio," << cfg.RADIO_RBAUD.load() << ","
                       << CRtkCfg::GetValStr(kIdRadioRProt, cfg.RADIO_RPROT) << ","
                       << ChannelAndFrequency(in, cfg.RADIO_RCHAN, cfg.RADIO_RFREQ, false,
                                              [&](int channel) { cfg.Put_RADIO_RCHAN(channel); })
                       << "," << svc;
            }
            break;
        case work_mode::kLinkKcs:
            report << "korvannet," << cfg.KVNNET_RADDR.Get() << "," << unsigned{cfg.KVNNET_RPORT} << ","
                   << cfg.KVNNET_BASEID.Get() << "," << svc;
            break;
        case work_mode::kLinkPdaKcs:
            report << "pdakorvan," << cfg.PDAKVN_RADDR.Get() << "," << unsigned{cfg.PDAKVN_RPORT} << ","
                   << cfg.PDAKVN_BASEID.Get() << "," << svc;
            break;
        case work_mode::kLinkPdaTcp:
            report << "pdatcp," << cfg.PDATCP_RADDR.Get() << "," << unsigned{cfg.PDATCP_RPORT} << "," << svc;
            break;
        case work_mode::kLinkTcp:
            report << "tcp," << cfg.TCP_RADDR.Get() << "," << unsigned{cfg.TCP_RPORT} << "," << svc;
            break;
        case work_mode::kLinkCors:
            report << "cors,";
            caster(cfg.CORS_RADDR, cfg.CORS_RPORT, cfg.CORS_RMOUNT);
            vrsAndMask(cfg.CORS_RVRS);
            break;
        case work_mode::kLinkPdaCors:
            report << "pda,";
            caster(cfg.PDACORS_RADDR, cfg.PDACORS_RPORT, cfg.PDACORS_RMOUNT);
            vrsAndMask(cfg.PDACORS_RVRS);
            break;
        case work_mode::kLinkCmcc:
            // The fixed word CMCC stands where other caster rows have the host. A missing expiry
            // is written as an empty field, so the service value keeps its place; the PDA form
            // below has no expiry field at all.
            report << "cors,CMCC," << unsigned{cfg.CMCC_RPORT} << "," << cfg.CMCC_RMOUNT.Get() << ","
                   << (in.cmccExpiry != nullptr ? in.cmccExpiry : "") << "," << svc;
            break;
        case work_mode::kLinkPdaCmcc:
            report << "pda,CMCC," << unsigned{cfg.CMCC_RPORT} << "," << cfg.CMCC_RMOUNT.Get() << "," << svc;
            break;
        case work_mode::kLinkVpx:
            report << "ppp,VPX";
            break;
        // The network and PDA forms reuse the caster settings of the plain cors and pda links, but
        // without the VRS word, mask and service value that those rows append.
        case work_mode::kLinkNetVpx:
            report << "ppp,NETVPX,";
            caster(cfg.CORS_RADDR, cfg.CORS_RPORT, cfg.CORS_RMOUNT);
            break;
        case work_mode::kLinkPdaVpx:
            report << "ppp,PDAVPX,";
            caster(cfg.PDACORS_RADDR, cfg.PDACORS_RPORT, cfg.PDACORS_RMOUNT);
            break;
        default:
            break;
    }
}

// "gnss(" or "modem(" with the module number and whether it answers.
std::string Diagnosis(const char* what, int module, bool on) {
    // The closing comma belongs to the item so that items can be joined directly: board 5
    // answering gives "gnss(5:on),".
    return std::string(what) + "(" + std::to_string(module) + (on ? ":on)," : ":off),");
}

}  // namespace

int CKorvanRTK::procVersionReq(CStrParser& line, int client) {
    const std::string& code = line.GetField(1);
    // This is noted before any login check, so it takes effect even when the line is refused
    // below. Nothing in this method clears it again.
    if (line.GetField(2) == "2") {
        m_hbProtocol2 = 1;
    }
    // Loaded once, so that the login checks and the write below work on the same manager.
    const auto hbManager = m_hbManager.load();
    if (!hbManager || hbManager->GetStat() <= 0) {
        return 0;
    }
    // Has to be read before CheckAuth, because a successful login changes what IsAuthed answers.
    // Read later, a first login would look like a repeated one and its voice prompt would be lost.
    // The serial connection counts as announced and so gets no prompt.
    const bool announced = client == CONNID_HB_SERIAL || hbManager->IsAuthed(client);
    // A wrong code is refused even on a connection that is already logged in. An empty code skips
    // this check, which lets a logged-in client ask for the version again without logging in anew.
    if (!code.empty() && !hbManager->CheckAuth(client, code.data(), static_cast<int>(code.size()))) {
        procTextCmdAck(line, false, client, "Auth Failed");
        return -1;
    }
    if (!hbManager->IsAuthed(client) && client != HB_CONNID_AUTHED) {
        procTextCmdAck(line, false, client, "Auth Required");
        return -1;
    }
    // A connection that has closed since has no link to announce: its login
    // only lets its own lines run.
    if (!code.empty() && hbManager->IsConnected(client)) {
        fieldBookLoggedIn(client);
        if (!announced) {
            postPrompt(AUDIO_PROMPT_BTCONN);  // the field book's connection
        }
    }
    const auto deviceInfo = m_deviceInfo.load();
    const devinfo_tag record = m_devInfoRec.Copy();
    // A negative level means no reading and is written as an empty field, whereas 0 is written as
    // "0".
    const int battery = GetBatPercent();
    const auto gnss = m_gnss.load();
    // The build number appears twice, behind the software version and behind the family: board 5
    // with build 37 gives "-37" in the first place and "2.37" in the second.
    const int build = gnss ? gnss->GetBuildVer() : kBuildWithoutBoard;
    std::stringstream report;
    report << "#version,zenta," << (deviceInfo ? deviceInfo->GetDeviceID() : std::string()) << ','
           << (battery >= 0 ? std::to_string(battery) : std::string()) << ',' << FieldText(record.softwareVersion)
           << '-' << build << ',' << FieldText(record.hardwareVersion) << ',' << FamilyOfBoard(m_gnssBoard) << '.'
           << build << ',' << (deviceInfo ? deviceInfo->GetProdNum() : std::string()) << ",0,MX77," << kAntennaRadius
           << ',' << kAntennaPhaseOffset * 1000 << ",0.0";
    // view() refers to the stream's own buffer, so the stream must stay alive and unchanged until
    // FrameReport has returned.
    const std::string framed = rxreport::FrameReport(report.view());
    RTK_LOGD("[VERSION]: %s", rxreport::ForLog(framed).c_str());
    // The client gets the report first, then the acknowledgement, then the device capabilities.
    rxreport::WriteWhenConnected(*hbManager, framed, client);
    procTextCmdAck(line, true, client, nullptr);
    reportDevCap(client);
    return 0;
}

// A separate login that is checked by CheckAuxAuth and sends no version report. A missing or
// refused code is answered with a negative acknowledgement and still returns 0; -1 is kept for a
// manager that is absent or not running.
int CKorvanRTK::procVersionExeReq(CStrParser& line, int client) {
    const auto hbManager = m_hbManager.load();
    if (!hbManager || hbManager->GetStat() <= 0) {
        return -1;
    }
    const std::string& code = line.GetField(1);
    if (code.empty()) {
        procTextCmdAck(line, false, client, "Auth Required");
        return 0;
    }
    const bool accepted = hbManager->CheckAuxAuth(client, code.data(), static_cast<int>(code.size()));
    procTextCmdAck(line, accepted, client, accepted ? nullptr : "Auth Failed");
    return 0;
}

int CKorvanRTK::procDevinfoReq(CStrParser& line, int client) {
    CRtkCfg* const cfg = m_rtkCfg;
    if (cfg == nullptr) {
        RTK_LOGE("procDevinfoReq: no configuration");
        return 0;
    }
    const auto deviceInfo = m_deviceInfo.load();
    const CCmccSdk* const cmcc = m_cmcc.load();
    // Copied once so that both range comparisons below test the same value. A radio needs a module
    // number from 1 to 5 and m_hasRadio set as well.
    const int radioModule = m_radioModule;
    const DevinfoSources sources{*cfg,
                                 m_radio.load(),
                                 m_sqlite,
                                 radioModule >= 1 && radioModule <= 5 && m_hasRadio != 0,
                                 deviceInfo ? deviceInfo->GetDeviceID() : std::string(),
                                 cmcc != nullptr ? cmcc->GetExpire() : nullptr};
    rxreport::ReportText report("#devinfo,");
    if (m_workMode == WORK_MODE_BASE) {
        report << "base,";
        AppendBase(report, sources);
    } else if (m_workMode == WORK_MODE_ROVER) {
        report << "rover,";
        AppendRover(report, sources);
    } else {
        report << "idle";
    }
    rxreport::SendReport(m_hbManager.load(), report, "DEVINFO", client);
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

int CKorvanRTK::procModemStatReq(CStrParser& line, int client) {
    const auto modem = m_modem.load();
    if (modem) {
        modem->RequestAllStatus();
    }
    std::string apn, user, password;
    // Read whether or not the modem runs, because the "off" form names the APN too; user and
    // password appear in the "on" form alone.
    if (CRtkCfg* const cfg = m_rtkCfg) {
        apn = cfg->GetCfg("CELL_APN");
        user = cfg->GetCfg("CELL_USR");
        password = cfg->GetCfg("CELL_PWD");
    }
    if (apn.empty()) {
        apn = "none";
    }
    rxreport::ReportText report("#modemstat,");
    report << m_modemModule.load() << ",";
    // Status 0 already counts as on here, while procSysDiagReq asks for at least 1, so a modem at
    // status 0 is "on" in this report and "off" in that one.
    if (modem && modem->GetStat() >= 0) {
        std::string imei = modem->GetIMEI();
        report << "on," << apn << "," << (imei.empty() ? "none" : imei) << "," << modem->GetSIMStat() << ","
               << modem->GetRegStat() << "," << modem->GetDatalinkStat() << "," << modem->GetSysMode() << ","
               << modem->GetSignal() << ",";
        report.Secret(user) << ",";
        report.Secret(password);
    } else {
        report << "off," << apn << ",";
    }
    rxreport::SendReport(m_hbManager.load(), report, "MODEMSTAT", client);
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

// The report is the whole answer; no acknowledgement follows it. A board counts as answering once
// its build number is at least 1, so a missing board and a build of 0 both give "off".
int CKorvanRTK::procSysDiagReq(CStrParser&, int client) {
    const auto gnss = m_gnss.load();
    const auto modem = m_modem.load();
    const std::string report = "#sysdiag," + Diagnosis("gnss", m_gnssBoard, gnss && gnss->GetBuildVer() >= 1) +
                               Diagnosis("modem", m_modemModule, modem && modem->GetStat() >= 1);
    rxreport::SendReport(m_hbManager.load(), report, "SYSDIAG", client);
    return 0;
}
