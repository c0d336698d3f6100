// Login, version, device information and diagnosis commands.

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "commands/report_frame.h"
#include "config/device_info_store.h"
#include "controller/antenna.h"
#include "controller/korvan_rtk.h"
#include "controller/not_built.h"
#include "fieldbook/hb_manager.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"

namespace {

// The board firmware's build number in the version report. The board
// object gives it once the receiver has one; without a board object it is 0.
constexpr int kBuildWithoutBoard = 0;

struct BoardFamily {
    int board;
    int family;
};

// The family the version report names for a board type; a type not listed
// is written as it is.
constexpr BoardFamily kBoardFamilies[] = {
    {0, 2}, {2, 2}, {5, 2}, {6, 2}, {10, 2}, {11, 2}, {12, 2}, {1, 1}, {8, 1}, {9, 1},
};

int FamilyOfBoard(int board) {
    const auto row = std::ranges::find(kBoardFamilies, board, &BoardFamily::board);
    return row == std::end(kBoardFamilies) ? board : row->family;
}

// A zero-padded text field: up to its first NUL.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

int CKorvanRTK::procVersionReq(CStrParser& line, int client) {
    const std::string& code = line.GetField(1);
    if (line.GetField(2) == "2") {
        m_hbProtocol2 = 1;
    }
    const auto hbManager = m_hbManager.load();
    if (!hbManager || hbManager->GetStat() <= 0) {
        return 0;
    }
    if (!code.empty() && !hbManager->CheckAuth(client, code.data(), static_cast<int>(code.size()))) {
        procTextCmdAck(line, false, client, "Auth Failed");
        return -1;
    }
    if (!hbManager->IsAuthed(client) && client != HB_CONNID_AUTHED) {
        procTextCmdAck(line, false, client, "Auth Required");
        return -1;
    }
    const auto deviceInfo = m_deviceInfo.load();
    const devinfo_tag record = m_devInfoRec.Copy();
    const int battery = GetBatPercent();
    const int build = kBuildWithoutBoard;
    std::stringstream report;
    report << "#version,zenta," << (deviceInfo ? deviceInfo->GetDeviceID() : std::string()) << ','
           << (battery >= 0 ? std::to_string(battery) : std::string()) << ',' << FieldText(record.softwareVersion)
           << '-' << build << ',' << FieldText(record.hardwareVersion) << ',' << FamilyOfBoard(m_gnssBoard) << '.'
           << build << ',' << (deviceInfo ? deviceInfo->GetProdNum() : std::string()) << ",0,MX77," << kAntennaRadius
           << ',' << kAntennaPhaseOffset * 1000 << ",0.0";
    const std::string framed = rxreport::FrameReport(report.view());
    RTK_LOGD("[VERSION]: %s", rxreport::ForLog(framed).c_str());
    rxreport::WriteWhenConnected(*hbManager, framed, client);
    procTextCmdAck(line, true, client, nullptr);
    reportDevCap(client);
    return 0;
}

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

int CKorvanRTK::procDevinfoReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procModemStatReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procSysDiagReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
