// Network events and the firmware upgrade.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/report_frame.h"
#include "config/korvan_util.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/panel_devices.h"
#include "fieldbook/hb_manager.h"
#include "iobase/cmd_msg.h"
#include "iobase/program_run.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "net/http_client.h"
#include "net/md5_check.h"
#include "net/ntrip_client.h"
#include "net/ntrip_server.h"

namespace {

// The link states of a link waiting for its host name, and of one whose
// connect is pending.
constexpr int kWaitsForAddress = NTRIP_STAT_CASTER_SET;
constexpr int kConnectPending = NTRIP_STAT_IO_OPEN;

constexpr size_t kVersionMax = 127;
constexpr int kMd5AnswerSize = 128;
constexpr const char* kUpgradeUrlKey = "UPGRADE_URL";
constexpr const char* kVersionFile = "version.txt";
constexpr const char* kUsbDisk = "/run/media/udisk";
constexpr const char* kTempDir = "/tmp";
constexpr const char* kUpdateScript = "/opt/korvan/check_update.sh";
constexpr const char* kUpdateScriptArg = "webpanel";
constexpr int kUpgradeFailed = -1;

// What the update server's version file offers.
enum class Offer { kNew, kNone, kFail };

const char* OfferWord(Offer offer) {
    switch (offer) {
        case Offer::kNew:
            return "new";
        case Offer::kNone:
            return "none";
        case Offer::kFail:
            break;
    }
    return "fail";
}

// The offered package name, trimmed; empty unless it is a plain file name
// ([A-Za-z0-9._-], not beginning with a dot).
std::string PackageName(std::string_view answer) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = answer.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    answer = answer.substr(first, answer.find_last_not_of(kBlanks) - first + 1);
    const bool plain = std::all_of(answer.begin(), answer.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
    if (!plain || answer.front() == '.' || answer.size() > kVersionMax) {
        return {};
    }
    return std::string(answer);
}

// The checksum file of a package: the name up to its last dot and ".md5";
// empty for a name without a dot.
std::string Md5Name(const std::string& package) {
    const size_t dot = package.rfind('.');
    return dot == std::string::npos ? std::string() : package.substr(0, dot) + ".md5";
}

// Fetches the URL into the directory and the body's first bytes into the
// answer: true only when a body arrived whole and was saved there (one
// without length saves nothing).
bool FetchInto(CHttpClient& http, const std::string& url, const std::string& directory, std::span<char> answer) {
    return http.Request(url.c_str(), directory.c_str(), answer.data(), static_cast<int>(answer.size())) > 0;
}

}  // namespace

int CKorvanRTK::procNetCmd(int id, int source, uint64_t origin, char* payload, int size) {
    switch (id) {
        case NET_CMD_RESOLVE:
            netResolve(source, payload, size);
            break;
        case NET_CMD_RESOLVED:
            netResolved(source, payload, size);
            break;
        case NET_CMD_CONNECTED:
            netConnected(source, origin);
            break;
        case NET_CMD_DISCONNECTED:
            netDisconnected(source, origin);
            break;
        case NET_CMD_UPGRADE_CHECK:
            m_upgrades.Join("check", [this](int requests) { upgradeCheck(requests); });
            break;
        case NET_CMD_UPGRADE_DOWNLOAD:
            requestUpgradeDownload();
            break;
        default:
            RTK_LOGE("Unknow Network command.");
            break;
    }
    return 0;
}

// ---- Link events ----

// The look-up may take long (a slow or silent name server): it runs on the
// link's own look-up thread, and its answer comes back to "CmdProc"
// (NET_CMD_RESOLVED), where the links' connection events are handled too. A
// look-up asked for a link while another of the link waits takes its place.
void CKorvanRTK::netResolve(int source, const char* payload, int size) {
    RTK_LOGI("DNS Resolving.");
    if (payload == nullptr || size < 1) {
        RTK_LOGE("Invalid DNS parameter.");
        disconnectUnresolved(source, std::nullopt);
        return;
    }
    if (!m_lookups.Post(source, std::string(payload, strnlen(payload, static_cast<size_t>(size))))) {
        RTK_LOGW("DNS resolve for no link (%d).", source);
    }
}

void CKorvanRTK::postLookUpAnswer(int connId, const LookUpAnswer& answer) {
    if (answer.address.empty()) {
        RTK_LOGE("DNS resolve failed.");
    }
    const std::string payload = answer.Payload();
    SendCmdNB(std::make_shared<CCmdMsg>(CMD_NET, NET_CMD_RESOLVED, payload.data(), static_cast<int>(payload.size()),
                                        DEVT_NET, connId));
}

namespace {

// Whether the link waits for an address, for the name's (any name's
// without one): a link given another name since it asked, or one that asked
// no more, takes nothing of an answer to the old request.
template <class Link>
bool WaitsFor(const std::shared_ptr<Link>& link, const std::optional<std::string>& name) {
    if (!link || link->GetStat() != kWaitsForAddress) {
        return false;
    }
    std::string address;
    unsigned short port = 0;
    link->GetPeerAddr(address, port);
    return !name || CLinkLookups::NameOf(address) == *name;
}

template <class Link>
void DisconnectWaiting(const std::shared_ptr<Link>& link, const std::optional<std::string>& name) {
    if (WaitsFor(link, name)) {
        link->Disconnect();
    }
}

}  // namespace

void CKorvanRTK::netResolved(int source, const char* payload, int size) {
    const LookUpAnswer answer = LookUpAnswer::Parse(payload, size);
    if (answer.address.empty()) {
        disconnectUnresolved(source, answer.name);
        return;
    }
    RTK_LOGI("DNS Resolved: %s.", answer.address.c_str());
    switch (source) {
        case CONNID_NTRIP_CLIENT:
            connectResolved(m_ntripClient.load(), answer, "NTRIP client", source);
            break;
        case CONNID_NTRIP_SERVER:
            connectResolved(m_ntripServer.load(), answer, "NTRIP server", source);
            break;
        case CONNID_TCP_PUSH:
            connectResolved(m_netPush.load(), answer, "TCP push server", source);
            break;
        case CONNID_SRCTBL:
            if (const auto table = m_srcTblClient.load(); WaitsFor(table, answer.name)) {
                std::string address = answer.address;
                table->DnsResolve(address);
                if (table->Connect() >= 0) {
                    postSrcTableFetch(table);
                    RTK_LOGI("NTRIP source table requested.");
                }
            }
            break;
        default:
            break;
    }
}

void CKorvanRTK::disconnectUnresolved(int source, const std::optional<std::string>& name) {
    switch (source) {
        case CONNID_NTRIP_CLIENT:
            DisconnectWaiting(m_ntripClient.load(), name);
            break;
        case CONNID_SRCTBL:
            DisconnectWaiting(m_srcTblClient.load(), name);
            break;
        case CONNID_NTRIP_SERVER:
            DisconnectWaiting(m_ntripServer.load(), name);
            break;
        default:  // the TCP push keeps waiting: its supervision retries it
            break;
    }
}

template <class Link>
void CKorvanRTK::connectResolved(const std::shared_ptr<Link>& link, const LookUpAnswer& answer, const char* what,
                                 int connId) {
    if (!WaitsFor(link, answer.name)) {
        return;
    }
    std::string address = answer.address;
    link->DnsResolve(address);
    const CLinkStarts::Words words{std::string(what) + " connected...", std::string(what) + " not connected...", false};
    if (link->Connect() < 0) {
        words.Tell(false);
        return;
    }
    m_linkStarts.Start(link, connId, NTRIP_STAT_CONNECTING, words);
}

namespace {

// Whether a connection event from the origin is the link's: of the
// connection the link has now, neither of one it closed or replaced since
// nor of a link that had its connection id before it.
template <class Link>
bool EventOf(const std::shared_ptr<Link>& link, uint64_t origin) {
    return link && link->OnConnection(origin);
}

}  // namespace

// The stream of a link whose connect completed starts on the start thread:
// a caster may take seconds to answer.
void CKorvanRTK::netConnected(int source, uint64_t origin) {
    const auto rover = m_ntripClient.load();
    RTK_LOGI("TCP Connected. src=%d, state=%d", source, rover ? rover->GetStat() : -2);
    const auto startPending = [this, source, origin](const auto& link, const char* what) {
        if (EventOf(link, origin) && link->GetStat() == kConnectPending) {
            RTK_LOGI("%s", what);
            m_linkStarts.Start(link, source, kConnectPending);
        }
    };
    switch (source) {
        case CONNID_NTRIP_CLIENT:
            startPending(rover, "ntrip client start stream.");
            break;
        case CONNID_NTRIP_SERVER:
            startPending(m_ntripServer.load(), "ntrip server start stream.");
            break;
        case CONNID_TCP_PUSH:
            startPending(m_netPush.load(), "tcp push start stream.");
            break;
        case CONNID_SRCTBL:
            if (const auto table = m_srcTblClient.load();
                EventOf(table, origin) && table->GetStat() == kConnectPending) {
                RTK_LOGI("ntrip source table request.");
                postSrcTableFetch(table);
            }
            break;
        default:
            break;
    }
}

void CKorvanRTK::netDisconnected(int source, uint64_t origin) {
    // A client of the receiver's own servers: its server logged its end,
    // once and within its budget when it had not logged in.
    if (source < CONNID_TCP_CAST) {
        RTK_LOGI("TCP Disconnected.");
    }
    switch (source) {
        case CONNID_NTRIP_CLIENT:
            if (const auto rover = m_ntripClient.load(); EventOf(rover, origin) && m_workMode == WORK_MODE_ROVER) {
                RTK_LOGI("ntrip client close");
                rover->Disconnect();
            }
            break;
        case CONNID_NTRIP_SERVER:
            if (const auto server = m_ntripServer.load(); EventOf(server, origin) && m_workMode == WORK_MODE_BASE) {
                RTK_LOGI("ntrip server close");
                server->Disconnect();
            }
            break;
        case CONNID_SRCTBL:
            if (const auto table = m_srcTblClient.load(); EventOf(table, origin)) {
                RTK_LOGI("ntrip source table disconnect.");
                std::string none;
                updateSrcTable(none);
                table->Disconnect();
                auto expected = table;
                m_srcTblClient.compare_exchange(expected, nullptr);
            }
            break;
        case CONNID_TCP_PUSH:
            if (const auto push = m_netPush.load(); EventOf(push, origin)) {
                RTK_LOGI("tcp push disconnect.");
                push->Disconnect();
            }
            break;
        default:
            break;
    }
}

// ---- The firmware upgrade ----

std::shared_ptr<CHttpClient> CKorvanRTK::httpClient() {
    std::call_once(m_httpClientOnce, [this] {
        if (!m_httpClient.load()) {
            m_httpClient.store(m_factory->CreateHttpClient(""));
        }
    });
    return m_httpClient.load();
}

std::string CKorvanRTK::upgradeUrl(const std::string& file) const {
    std::string base = m_rtkCfg != nullptr ? m_rtkCfg->GetCfg(kUpgradeUrlKey) : std::string();
    if (base.empty()) {
        return {};
    }
    if (base.back() != '/') {
        base += '/';
    }
    return base + file;
}

std::string CKorvanRTK::offeredPackage() {
    const auto http = httpClient();
    const std::string url = upgradeUrl(kVersionFile);
    char answer[256] = {};
    if (!http || url.empty() || http->Request(url.c_str(), nullptr, answer, static_cast<int>(kVersionMax + 1)) < 0) {
        return {};
    }
    return PackageName(std::string_view(answer, strnlen(answer, sizeof answer)));
}

// A check asked while another waits joins it: the one check answers both,
// with a report for each.
void CKorvanRTK::upgradeCheck(int requests) {
    const std::string installed = CKorvanUtil::GetSysSwVersion(nullptr, 0);
    const std::string offered = offeredPackage();
    Offer offer = Offer::kFail;
    if (offered.empty()) {
        RTK_LOGI("http upgrade version request failed");
    } else {
        offer = std::strcmp(offered.c_str(), installed.c_str()) > 0 ? Offer::kNew : Offer::kNone;
        RTK_LOGI("%s",
                 offer == Offer::kNew ? "http upgrade new version detected" : "http upgrade no new version detected");
        if (const auto display = m_mainUI.load()) {
            display->UpdateNewSwVer(offered);
        }
    }
    const auto hb = m_hbManager.load();
    if (hb && hb->GetStat() == rxreport::kHbConnected) {
        const std::string report = rxreport::FrameReport(std::string("#upgrade,") + OfferWord(offer));
        for (int i = 0; i < requests; ++i) {
            RTK_LOGI("%s", rxreport::ForLog(report).c_str());
            rxreport::WriteWhenConnected(*hb, report, HB_CONNID_AUTHED);
        }
    }
}

// One download at a time: a request while one is asked for or runs (or
// after one succeeded) returns at once.
void CKorvanRTK::requestUpgradeDownload() {
    if (m_upgradeRunning.exchange(true)) {
        return;
    }
    if (!m_upgrades.Post("download", [this] { upgradeDownload(); })) {
        m_upgradeRunning = false;
    }
}

void CKorvanRTK::upgradeDownload() {
    const std::string usbDisk = rx::SysPath(kUsbDisk);
    std::error_code error;
    const bool toUsb = std::filesystem::is_directory(usbDisk, error);
    const std::string directory = toUsb ? usbDisk : rx::SysPath(kTempDir);
    RTK_LOGI("http upgrade requested.");
    const std::string installed = CKorvanUtil::GetSysSwVersion(nullptr, 0);
    const std::string package = offeredPackage();
    if (package.empty() || std::strcmp(package.c_str(), installed.c_str()) <= 0) {
        RTK_LOGI("http upgrade version check failed");
        upgradeFailed();
        return;
    }
    if (const auto display = m_mainUI.load()) {
        display->UpdateNewSwVer(package);
    }
    if (!fetchVerifiedPackage(package, directory)) {
        RTK_LOGE("http upgrade pack check failed");
        upgradeFailed();
        return;
    }
    RTK_LOGI("http download finished, begin upgrade");
    if (toUsb) {
        RTK_LOGI("Reboot device...");
        powerOff(true);
        return;
    }
    rx::RunProgram({rx::SysPath(kUpdateScript), kUpdateScriptArg});
}

bool CKorvanRTK::fetchVerifiedPackage(const std::string& package, const std::string& directory) {
    const auto http = httpClient();
    const std::string md5 = Md5Name(package);
    if (md5.empty()) {
        return false;
    }
    // A file already there (left by an earlier run, or planted on the USB
    // disk) must not stand in for one whose fetch fails: the entry goes,
    // whatever it is, only a whole fetch can put one back, and a failed
    // fetch ends the upgrade.
    for (const std::string& name : {md5, package}) {
        if (::unlink((directory + "/" + name).c_str()) == 0) {
            RTK_LOGW("old %s removed before its download", name.c_str());
        }
    }
    RTK_LOGI("http downloading %s ...", md5.c_str());
    char answer[kMd5AnswerSize] = {};
    const std::string md5Url = upgradeUrl(md5);
    const bool md5Fetched = FetchInto(*http, md5Url, directory, answer);
    RTK_LOGI("%s", md5Fetched ? "md5 file download succeed" : "md5 file download failed");
    const std::string packageUrl = upgradeUrl(package);
    bool fetched = false;
    if (md5Fetched) {
        RTK_LOGI("http downloading %s ...", package.c_str());
        http->SetRouter(this);
        char first = 0;
        fetched = FetchInto(*http, packageUrl, directory, {&first, 1});
    }
    if (fetched && VerifyMd5(directory + "/" + package, directory + "/" + md5)) {
        return true;
    }
    // Nothing of a refused download stays, under whatever name its URL saved
    // it (a URL of one path segment saves as "index.html").
    std::vector<std::string> left = {package};
    for (const auto& [saved, url] : {std::pair{md5Fetched, &md5Url}, std::pair{fetched, &packageUrl}}) {
        if (saved) {
            left.push_back(CHttpClient::SaveName(*url));
        }
    }
    std::error_code ignored;
    for (const std::string& name : left) {
        std::filesystem::remove(directory + "/" + name, ignored);
    }
    return false;
}

void CKorvanRTK::upgradeFailed() {
    int progress = kUpgradeFailed;
    SendCmdNB(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_UPGRADE_PROGRESS, reinterpret_cast<const char*>(&progress),
                                        static_cast<int>(sizeof progress), DEVT_NET, CONNID_HTTP));
    m_upgradeRunning = false;
}
