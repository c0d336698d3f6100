// The network correction links: rover client, base output, TCP push,
// source-table request and the CMCC service.

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "commands/report_frame.h"
#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "config/sqlite_store.h"
#include "controller/korvan_rtk.h"
#include "controller/srctbl_report.h"
#include "fieldbook/hb_manager.h"
#include "iobase/cmd_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "net/cmcc_sdk.h"
#include "net/modem_adapter.h"
#include "net/ntrip_client.h"
#include "net/ntrip_server.h"
#include "net/tcp_client.h"
#include "net/udp_client.h"
#include "taskkit/comm_func.h"

namespace {

// Above this a link is connecting or streaming.
constexpr int kLinkIdle = 2;
// The payload of a resolve request: the host name, NUL-padded.
constexpr size_t kResolvePayload = CLinkLookups::kNameSize;
// The raw UDP push port (a UDP push has no address and never starts).
constexpr unsigned short kUdpPushPort = 8000;
// Read by name through GetCfg in initNetPush. A non-empty value goes to the push client with
// SetOnData before it connects; an empty one leaves the client as created.
constexpr const char* kTcpPushOnDataKey = "TCPPUSH_ONDATA";
// The mount points of the maker's caster service.
constexpr const char* kMakerMountPrefix = "ZENTA_";
// How much of a source table the log shows.
constexpr size_t kLoggedTableHead = 4096;
// The key of a fetch on the source-table thread: one waits at most, the
// newest request's.
constexpr const char* kTableFetch = "fetch";

// Tells ReadLinkSettings how to build the mount point. kKey and kMakerBaseId read the setting
// behind the row's mountKey, so a row that uses either needs a non-null pointer there; kNone and
// kMakerDeviceId don't touch it.
enum class Mount {
    kNone,
    kKey,            // the mount key's value
    kMakerBaseId,    // the maker's prefix and the mount key's value (the base ID)
    kMakerDeviceId,  // the maker's prefix and this receiver's device ID
};

// One row of the link tables: where a link type's settings are kept.
struct LinkKeys {
    // Matched against the linkType argument of the init methods; the numbers are shared by the
    // rover and the base table.
    int type;
    // Pointers to members rather than values, so the tables can be constexpr while each init reads
    // the setting as it stands at that moment.
    CfgText CRtkCfg::*address;
    CfgMemberOf<unsigned short> CRtkCfg::*port;
    Mount mount;
    CfgText CRtkCfg::*mountKey;
    const char* credentialKind;  // the stored credentials' kind; null: none
    // Handed to SetNtripCaster by the rover client only; the base path doesn't read it.
    bool sendGga;
    // Handed on as the last argument of SetNtripCaster; false in the plain TCP and UDP rows, which
    // have no mount point and no credentials either.
    bool ntrip;
    // Picks the channel class in Transport. A UDP rover link also goes without the LogDump call.
    bool udp;
};

// Type 4 has no row, so asking for it makes FindLink return null and initNtripCli return -1. Type
// 3 alone sets sendGga.
constexpr LinkKeys kRoverLinks[] = {
    {2, &CRtkCfg::KVNNET_RADDR, &CRtkCfg::KVNNET_RPORT, Mount::kMakerBaseId, &CRtkCfg::KVNNET_BASEID, "kcs", false,
     true, false},
    {3, &CRtkCfg::CORS_RADDR, &CRtkCfg::CORS_RPORT, Mount::kKey, &CRtkCfg::CORS_RMOUNT, "ntrip", true, true, false},
    {5, &CRtkCfg::TCP_RADDR, &CRtkCfg::TCP_RPORT, Mount::kNone, nullptr, nullptr, false, false, false},
    {6, &CRtkCfg::UDP_RADDR, &CRtkCfg::UDP_RPORT, Mount::kNone, nullptr, nullptr, false, false, true},
};

// The same types as the rover table, on the base keys. Type 2 differs in its mount point: it comes
// from the device ID instead of a setting, which is why its mountKey may be null.
constexpr LinkKeys kBaseLinks[] = {
    {2, &CRtkCfg::KVNNET_BADDR, &CRtkCfg::KVNNET_BPORT, Mount::kMakerDeviceId, nullptr, "kcs", false, true, false},
    {3, &CRtkCfg::CORS_BADDR, &CRtkCfg::CORS_BPORT, Mount::kKey, &CRtkCfg::CORS_BMOUNT, "ntrip", false, true, false},
    {5, &CRtkCfg::TCP_BADDR, &CRtkCfg::TCP_BPORT, Mount::kNone, nullptr, nullptr, false, false, false},
    {6, &CRtkCfg::UDP_BADDR, &CRtkCfg::UDP_BPORT, Mount::kNone, nullptr, nullptr, false, false, true},
};

// Taking the array by reference lets N be deduced, so a new row needs no change here. The result
// points into a constant table with static lifetime and may be kept; null means the type has no
// row.
template <size_t N>
const LinkKeys* FindLink(const LinkKeys (&table)[N], int type) {
    for (const LinkKeys& row : table) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

// The caster key of the stored credentials: address, colon, decimal port.
std::string CasterKey(const std::string& address, unsigned short port) { return address + ":" + std::to_string(port); }

// A link's settings as the tables and the credential store give them.
struct LinkSettings {
    std::string address;
    unsigned short port = 0;
    std::string mount;
    // Stays default-constructed when the row names no credential kind, there is no database, or
    // nothing is stored for the caster. The rover uses the rover user and password from it, the
    // base only the base password.
    NtripCfg_t credentials;
};

// Disconnects a link that is connecting or streaming and drops the slot's
// reference to it.
template <class Link>
void DropLink(Owned<Link>& slot) {
    // The slot is emptied before the disconnect, so a load() in the meantime doesn't find a link
    // that is going down, while the local reference still holds the old one for the Disconnect
    // call. A link in state 2 or below is just released.
    if (const auto old = slot.exchange(nullptr); old && old->GetStat() > kLinkIdle) {
        old->Disconnect();
    }
}

// A transport channel of the links: TCP with the connection id, or UDP.
CBaseIo* Transport(bool udp, int connId) {
    // UDP has no use for connId. Callers hand the raw pointer on to SetDataIo and don't delete it
    // themselves.
    if (udp) {
        return new CUdpClient;
    }
    return new CTcpClient(connId);
}

// Address and port are read first because the credential lookup is keyed by them. A null sqlite or
// deviceInfo is allowed: the first skips the lookup, the second gives a fallback ID.
LinkSettings ReadLinkSettings(const LinkKeys& row, CRtkCfg& cfg, CSQLite* sqlite,
                              const std::shared_ptr<CDeviceInfoStore>& deviceInfo) {
    LinkSettings settings;
    settings.address = (cfg.*row.address).Get();
    settings.port = (cfg.*row.port).load();
    switch (row.mount) {
        case Mount::kNone:
            break;
        case Mount::kKey:
            settings.mount = (cfg.*row.mountKey).Get();
            break;
        case Mount::kMakerBaseId:
            settings.mount = kMakerMountPrefix + (cfg.*row.mountKey).Get();
            break;
        case Mount::kMakerDeviceId:
            // Without device info the mount point is the prefix followed by 00000000, so it is
            // never the bare prefix for that reason.
            settings.mount = kMakerMountPrefix + (deviceInfo ? deviceInfo->GetDeviceID() : std::string("00000000"));
            break;
    }
    if (row.credentialKind != nullptr && sqlite != nullptr) {
        NtripCfg_t stored;
        // The key has the form host:2101, so credentials belong to one caster and port, and
        // changing either setting selects another entry. Reading into a separate object and
        // copying on success keeps a failed read from touching the settings.
        if (sqlite->GetNtripCfg(stored, CasterKey(settings.address, settings.port), row.credentialKind) >= 0) {
            settings.credentials = stored;
        }
    }
    return settings;
}

// Prepares and connects a link and hands its stream's start to the start
// thread, which logs how it went: 0, or -1 when it waits for its host name
// (handed to resolve) or did not connect.
template <class Link, class Resolve>
int StartLink(CLinkStarts& starts, const std::shared_ptr<Link>& link, int connId, Resolve resolve,
              const CLinkStarts::Words& words) {
    // Prepare has to come first: a negative result means the host name must be resolved before a
    // connect is possible. No failure words are told in this case, because the attempt is only
    // postponed. The caller gets -1 both here and on a failed connect.
    if (link->Prepare() < 0) {
        resolve();
        return -1;
    }
    if (link->Connect() < 0) {
        words.Tell(false);
        return -1;
    }
    // The 0 returned after this says that the link connected and its start was handed over, not
    // that the stream is already running.
    starts.Start(link, connId, NTRIP_STAT_CONNECTING, words);
    return 0;
}

}  // namespace

// Builds a resolve request of fixed size. The array starts zeroed, so a short name is padded with
// NULs, and the min() keeps a name longer than kNameSize from writing past the payload by cutting
// it. connId travels with the message and says which link the lookup is for.
void CKorvanRTK::postResolve(const std::string& address, int connId) {
    std::array<char, kResolvePayload> payload{};
    std::memcpy(payload.data(), address.data(), std::min(address.size(), payload.size()));
    SendMsg(std::make_shared<CCmdMsg>(CMD_NET, NET_CMD_RESOLVE, payload.data(), static_cast<int>(payload.size()),
                                      DEVT_NET, connId));
}

// Replaces the rover link. The old one is dropped before the type is checked, so even an unknown
// type ends the running link. The new client goes into its slot before it is connected and stays
// there when the method returns -1 for a missing address, a pending host name or a failed connect.
int CKorvanRTK::initNtripCli(int linkType) {
    RTK_LOGD("NTrip Client Init...");
    DropLink(m_ntripClient);
    const LinkKeys* row = FindLink(kRoverLinks, linkType);
    if (row == nullptr) {
        RTK_LOGE("invalid network protocol specified.");
        return -1;
    }
    const LinkSettings settings = ReadLinkSettings(*row, *m_rtkCfg, m_sqlite, m_deviceInfo.load());
    const auto client = m_factory->CreateNtripClient();
    if (!client) {
        return -1;
    }
    m_ntripClient.store(client);
    m_linkStarts.TakeDueStarts(client, CONNID_NTRIP_CLIENT);
    // Device type, parser and router are set before the client receives the channel. Of the links
    // built here only the rover's gets a parser; the base, push and source-table channels get a
    // router alone.
    CBaseIo* channel = Transport(row->udp, CONNID_NTRIP_CLIENT);
    channel->SetDevt(DEVT_NET);
    channel->MsgParser(new CKvnsParser(DEVT_NET));
    channel->MsgRouter(this);
    client->SetDataIo(channel);
    if (!row->udp) {
        client->LogDump(m_logDump && m_dumpNtrip, "");
    }
    // Checked before StartLink, so that an empty name is never posted for resolving.
    if (settings.address.empty()) {
        RTK_LOGE("Invalid ntrip address.");
        return -1;
    }
    // Must precede StartLink, whose Prepare and Connect work on the caster set here.
    client->SetNtripCaster(settings.address, settings.port, settings.mount, settings.credentials.roverUser,
                           settings.credentials.roverPassword, row->sendGga, row->ntrip);
    // Capturing by reference is fine here because StartLink calls resolve, if at all, before it
    // returns; settings is still alive then.
    return StartLink(m_linkStarts, client, CONNID_NTRIP_CLIENT,
                     [&] { postResolve(settings.address, CONNID_NTRIP_CLIENT); },
                     {"NTRIP client connected...", "NTRIP client not connected...", true});
}

// Replaces the base output link. Unlike the rover path, it checks the address before it creates a
// server, so an empty address leaves the slot empty instead of holding an unconnected link.
int CKorvanRTK::initNtripSrv(int linkType) {
    DropLink(m_ntripServer);
    const LinkKeys* row = FindLink(kBaseLinks, linkType);
    if (row == nullptr) {
        RTK_LOGE("invalid network protocol specified.");
        return -1;
    }
    const LinkSettings settings = ReadLinkSettings(*row, *m_rtkCfg, m_sqlite, m_deviceInfo.load());
    const char* const address = settings.address.c_str();
    switch (linkType) {
        case 2:
            RTK_LOGD("KVNNET caster: %s:%d, mount point: %s", address, settings.port, settings.mount.c_str());
            break;
        case 3:
            RTK_LOGD("Ntrip caster: %s:%d, mount point: %s", address, settings.port, settings.mount.c_str());
            break;
        // Types 5 and 6 end up here, since FindLink has already refused those without a row. They
        // have no mount point to log.
        default:
            RTK_LOGD("%s caster server: %s:%d", row->udp ? "UDP" : "TCP", address, settings.port);
            break;
    }
    if (settings.address.empty()) {
        RTK_LOGE("No ntrip caster specified, return.");
        return -1;
    }
    const auto server = m_factory->CreateNtripServer();
    if (!server) {
        return -1;
    }
    m_ntripServer.store(server);
    CBaseIo* channel = Transport(row->udp, CONNID_NTRIP_SERVER);
    channel->SetDevt(DEVT_NET);
    channel->MsgRouter(this);
    server->SetDataIo(channel);
    // A base logs in with a password only, so there is one credential here where the rover passes
    // two.
    server->SetNtripCaster(settings.address, settings.port, settings.mount, settings.credentials.basePassword,
                           row->ntrip);
    return StartLink(m_linkStarts, server, CONNID_NTRIP_SERVER,
                     [&] { postResolve(settings.address, CONNID_NTRIP_SERVER); },
                     {"NTRIP server connected...", "NTRIP server not connected...", false});
}

// Starts the push of data to a server. The type is checked before the running client is looked at,
// so an invalid type leaves a working push alone, and a changed address or port replaces it.
int CKorvanRTK::initNetPush(int linkType) {
    RTK_LOGD("Net Push Init...");
    std::string address;
    unsigned short port = 0;
    if (linkType == 5) {
        address = m_rtkCfg->TCPPUSH_ADDR.Get();
        port = static_cast<unsigned short>(m_rtkCfg->TCPPUSH_PORT.load());
    } else if (linkType == 6) {
        port = kUdpPushPort;
    } else {
        RTK_LOGE("invalid network protocol specified.");
        return -1;
    }
    // A client already pushing to the same peer keeps running.
    if (const auto running = m_netPush.load()) {
        std::string peer;
        unsigned short peerPort = 0;
        running->GetPeerAddr(peer, peerPort);
        // Only address and port are compared, not the client's state. The test for an empty
        // address keeps a client that has no peer from counting as one already running.
        if (peer == address && peerPort == port && !address.empty()) {
            return 0;
        }
        DropLink(m_netPush);
    }
    const auto client = m_factory->CreateNtripClient();
    if (!client) {
        return -1;
    }
    m_netPush.store(client);
    m_linkStarts.TakeDueStarts(client, CONNID_TCP_PUSH);
    if (linkType == 5) {
        auto* channel = new CTcpClient(CONNID_TCP_PUSH);
        channel->SetDevt(DEVT_NET);
        channel->MsgRouter(this);
        client->SetDataIo(channel);
    }
    if (address.empty()) {
        RTK_LOGE("Invalid server address.");
        return -1;
    }
    if (const std::string onData = m_rtkCfg->GetCfg(kTcpPushOnDataKey); !onData.empty()) {
        client->SetOnData(onData);
    }
    // No mount point, no credentials, no GGA and no NTRIP: the push is a bare TCP stream.
    client->SetNtripCaster(address, port, "", "", "", false, false);
    return StartLink(m_linkStarts, client, CONNID_TCP_PUSH, [&] { postResolve(address, CONNID_TCP_PUSH); },
                     {"Net push client connected...", "Net push client not connected...", false});
}

// Requests a caster's source table. The connect is made here, while the fetch runs on the
// source-table thread, so 0 means queued or already in progress; the table or its failure is
// reported later by finishSrcTable.
int CKorvanRTK::startSrcTblReq(unsigned short port, const std::string& address, const std::string& credential) {
    RTK_LOGD("Source table client Init...");
    // The open command is sent and the request goes on at once, without waiting for the modem.
    if (const auto modem = m_modem.load(); !modem || modem->GetStat() < 0) {
        sendModemCmdMsg(CELL_CMD_OPEN);
    }
    if (const auto running = m_srcTblClient.load()) {
        std::string peer;
        unsigned short peerPort = 0;
        running->GetPeerAddr(peer, peerPort);
        // A second request for the same caster doesn't restart the first: the field book gets a
        // negative acknowledgement with the text inprogress, yet the method returns 0.
        if (peer == address && peerPort == port) {
            RTK_LOGD("ntrip source table request inprogress.");
            ackSrcTblReq(false, "inprogress");
            return 0;
        }
        // Stricter than DropLink: any state other than 0 is disconnected, including 1 and 2, which
        // DropLink would merely release.
        if (const auto old = m_srcTblClient.exchange(nullptr); old && old->GetStat() != 0) {
            old->Disconnect();
        }
    }
    const auto client = m_factory->CreateNtripClient();
    if (!client) {
        return -1;
    }
    m_srcTblClient.store(client);
    auto* channel = new CTcpClient(CONNID_SRCTBL);
    channel->SetDevt(DEVT_NET);
    channel->MsgRouter(this);
    client->SetDataIo(channel);
    // An NTRIP request without a mount point asks the caster for its source table, hence the empty
    // mount with the NTRIP flag set.
    client->SetNtripCaster(address, port, "", "", credential, false, true);
    if (client->Prepare() < 0) {
        postResolve(address, CONNID_SRCTBL);
        return -1;
    }
    if (client->Connect() < 0) {
        RTK_LOGE("NTRIP source table request client not connected...");
        return -1;
    }
    // The job holds its own reference to the client, so the client survives until the fetch has
    // run even if a newer request has replaced it in m_srcTblClient.
    m_tableFetches.Post(kTableFetch, [this, client] {
        if (fetchSrcTable(client) < 0) {
            RTK_LOGE("NTRIP source table request client not connected...");
        } else {
            RTK_LOGI("NTRIP source table request client connected...");
        }
    });
    return 0;
}

// Queues the same fetch as startSrcTblReq but drops its result code. It shares the key, so it
// competes with other fetches for the single waiting place.
void CKorvanRTK::postSrcTableFetch(const std::shared_ptr<CNtripClient>& client) {
    m_tableFetches.Post(kTableFetch, [this, client] { fetchSrcTable(client); });
}

// Runs on the same thread as the fetches. If ResetSrcTbl hands back no table, the job ends with no
// acknowledgement and the client keeps its slot; otherwise it finishes just as a fetch does.
void CKorvanRTK::postSrcTableReset(const std::shared_ptr<CNtripClient>& client) {
    m_tableFetches.Post(kTableFetch, [this, client] {
        std::string table;
        client->ResetSrcTbl(table);
        if (!table.empty()) {
            finishSrcTable(client, table);
        }
    });
}

// finishSrcTable runs whatever the request returned, so a failed one is also acknowledged and
// disconnected. The return value serves the caller's log.
int CKorvanRTK::fetchSrcTable(const std::shared_ptr<CNtripClient>& client) {
    std::string table;
    const int requested = client->RequestSrcTbl(table);
    finishSrcTable(client, table);
    return requested;
}

// The order matters: updateSrcTable takes the caster's address from m_srcTblClient, so clearing
// the slot first would put an empty address and port 0 into the report.
void CKorvanRTK::finishSrcTable(const std::shared_ptr<CNtripClient>& client, std::string& table) {
    updateSrcTable(table);
    client->Disconnect();
    // Only this request's client is let go: a newer request keeps its own.
    auto expected = client;
    // The exchange takes its expected value by reference and may overwrite it, so it works on a
    // copy of the const parameter.
    m_srcTblClient.compare_exchange(expected, nullptr);
}

// Sends the table to the field book and then the acknowledgement. An empty table counts as a
// failed request. The positive acknowledgement is given even if no field book was connected to
// take the report.
int CKorvanRTK::updateSrcTable(std::string& table) {
    std::string address;
    unsigned short port = 0;
    if (const auto client = m_srcTblClient.load()) {
        client->GetPeerAddr(address, port);
    }
    if (table.empty()) {
        RTK_LOGD("ntrip source table request failed.");
        ackSrcTblReq(false, nullptr);
        return 0;
    }
    // A table may be megabytes of control bytes, each escaped to four: its
    // head tells enough, and the log keeps its history.
    const std::string_view head = std::string_view(table).substr(0, kLoggedTableHead);
    // A table of 10000 bytes logs its first 4096 and an ellipsis; one of exactly 4096 bytes is
    // shown whole, without it.
    RTK_LOGD("ntrip source table (%zu bytes): %s%s.", table.size(), CCommFunc::Printable(head).c_str(),
             head.size() < table.size() ? "..." : "");
    const std::string report = srctbl::Report(address, port, table);
    if (const auto hb = m_hbManager.load(); hb && hb->GetStat() == rxreport::kHbConnected) {
        RTK_LOGD("[SRCTBL]: %s", CCommFunc::Printable(rxreport::ForLog(report)).c_str());
        hb->WriteClient(report.data(), static_cast<int>(report.size()), HB_CONNID_AUTHED, 0);
    }
    ackSrcTblReq(true, nullptr);
    return 0;
}

// Wraps the keyword in a parsed command line so that the ordinary text-command acknowledgement can
// be used. sizeof counts the closing NUL, so one is subtracted: 10 - 1 = 9 characters.
void CKorvanRTK::ackSrcTblReq(bool ok, const char* message) {
    static constexpr char kKeyword[] = "reqsrctbl";
    CStrParser line(kKeyword, static_cast<int>(sizeof kKeyword - 1), " ");
    procTextCmdAck(line, ok, HB_CONNID_AUTHED, message);
}

// Returns 0 on each path: a missing SDK is not an error. m_cmcc then stays null, and a later call
// asks the factory again, whereas a call after success does nothing.
int CKorvanRTK::initCmccSdk() {
    if (m_cmcc.load() != nullptr) {
        return 0;
    }
    RTK_LOGD("CMCC Set 1");
    CCmccSdk* const cmcc = m_factory->GetCmccSdk();
    if (cmcc == nullptr) {
        return 0;
    }
    m_cmcc = cmcc;
    if (const auto deviceInfo = m_deviceInfo.load()) {
        // An empty device ID is not passed on, so the SDK isn't given a blank one.
        if (const std::string id = deviceInfo->GetDeviceID(); !id.empty()) {
            cmcc->SetDeviceId(id.c_str());
        }
    }
    cmcc->MsgRouter(this);
    return 0;
}
