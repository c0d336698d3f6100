// The controller as the program's router: the device types and their
// workers, the three ways in (SendMsg, SendCmdNB, SendData), the controller
// mutex and the small getters the rest of the program calls.

#include <optional>
#include <vector>

#include "config/device_info_store.h"
#include "controller/client_log.h"
#include "controller/korvan_rtk.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_cmd_sender.h"
#include "gnss/gnss_imp.h"
#include "iobase/cutil.h"
#include "iobase/frame_msg.h"
#include "log_body.h"
#include "logging/logger_helper.h"

namespace {

struct ThreadNameRow {
    int devt;
    const char* name;
    bool ownThread;
};

constexpr ThreadNameRow kThreadNames[kDevTypeCount] = {
    {DEVT_COMM, "Comm", true}, {DEVT_GNSS, "Gnss", true}, {DEVT_RADIO, "Radio", true},  {DEVT_MODEM, "Modem", false},
    {DEVT_IMU, "Imu", true},   {DEVT_TILT, "Tilt", true}, {DEVT_EBUB, "EBub", true},    {DEVT_DISP, "Disp", false},
    {DEVT_BTN, "Btn", false},  {DEVT_WEB, "Web", false},  {DEVT_NET, "Net", true},      {DEVT_EXUART, "ExUart", false},
    {DEVT_BLUE, "Blue", true}, {DEVT_WIFI, "WiFi", true}, {DEVT_AUDIO, "Audio", false}, {DEVT_CAMERA, "Camera", true},
    {DEVT_DISK, "Disk", true},
};

constexpr char kBatteryPath[] = "/sys/bus/i2c/devices/0-000b/batt_capacity";
constexpr uint64_t kDropLogPeriod = 1000;

// Command lines one connection may have waiting for "CmdProc". The
// logged-in field book may send a burst of them (several lines in one
// write); any other connection is served only its login, for which a few
// are plenty. So no connection's backlog stands before another's lines.
constexpr size_t kLoggedInClientLines = 32;
constexpr size_t kOtherClientLines = 4;
// A connection whose peer has sent its last (gone, or its sending ended),
// its rest still read and run, has one: the login of the field book that
// comes back, or of another, waits for no more of its lines than the one in
// the queue and the one running, however slow they are (an update check, a
// board reset).
constexpr size_t kDepartedClientLines = 1;
// The memory of the lines one connection may hold beyond its share
// (CCommandLineFlow): the logged-in field book's and the cable's, far past
// an honest burst (1000 lines in one write, a line of 1023 characters); any
// other connection's, an app's page behind its login (1000 saves of 90
// bytes, 900 of 120), so that no flood of strangers costs much.
constexpr size_t kTrustedHeldBytes = size_t{2} << 20;
constexpr size_t kOtherHeldBytes = size_t{352} << 10;
// Closed connections kept for their lines, in each pool: a quarter of a
// server's 1000 ids, so that a newcomer always finds one.
constexpr size_t kMostKeptConnections = 250;

// The limits of a connection's command lines as its kind and login give
// them.
constexpr CCommandLineFlow::Limits LimitsOf(bool loggedIn, bool cable) {
    return {loggedIn ? kLoggedInClientLines : kOtherClientLines,
            loggedIn || cable ? kTrustedHeldBytes : kOtherHeldBytes,
            // The cable has no flow control: a stop of reading would not
            // make its sender wait.
            cable,
            // What a field book's later lines wait for drains at full speed.
            kLoggedInClientLines};
}

// The limits of a connection's command lines now. One whose peer has sent
// its last (its rest still read and run) waits its turn a line at a time:
// the live field book's lines go first, but for those that wait for its
// lines, to keep the order they were sent in.
CCommandLineFlow::Limits LineLimits(const CCommandLineFlow::Sender& client) {
    const bool loggedIn = client && client->IsAuthed();
    CCommandLineFlow::Limits limits = LimitsOf(loggedIn, client && client->GetServerId() == khb::HB_SERVER_SERIAL);
    if (client && client->SendsNoMore()) {
        limits.share = kDepartedClientLines;
    }
    return limits;
}

// What the connections that have closed may keep, together, of the lines
// they left (CCommandLineFlow::End): those with the code as much as the
// connection that keeps most (the logged-in field book, or the cable), the
// others as much as any of them may keep; so a connection read to its bound
// fits.
constexpr CCommandLineFlow::EndLimits kClosedLimits{
    {CCommandLineFlow::MostKept(LimitsOf(true, true)) + CCommandLineFlow::kKeptConnection, kMostKeptConnections},
    {CCommandLineFlow::MostKept(LimitsOf(false, false)) + CCommandLineFlow::kKeptConnection, kMostKeptConnections},
};

bool IsCommandLine(const CMsg& msg) {
    return msg.MsgType() == MSG_TYPE_CMD && static_cast<const CCmdMsg&>(msg).CmdId() == CMD_TEXT;
}

// Commands that tell the state of a link, which its handler acts on: a
// newer one of a link takes the place of the one that still waits (a
// connection up or down, a host name to look up, the address found). A
// connection event is the link's connection's (its origin): one of an
// earlier connection takes no later one's place.
struct KeyedCommand {
    int cmdId;
    int subId;
    int group;  // the sub ids of one state share it
};

constexpr KeyedCommand kKeyedCommands[] = {
    {CMD_NET, NET_CMD_CONNECTED, NET_CMD_CONNECTED},
    {CMD_NET, NET_CMD_DISCONNECTED, NET_CMD_CONNECTED},
    {CMD_NET, NET_CMD_RESOLVE, NET_CMD_RESOLVE},
    {CMD_NET, NET_CMD_RESOLVED, NET_CMD_RESOLVED},
};

// A connection event of a client of the receiver's own servers (TCP cast,
// caster, command port): no handler follows it (netDisconnected acts on the
// links alone).
bool OfAServersClient(const CCmdMsg& command) {
    return command.CmdId() == CMD_NET &&
           (command.SubId() == NET_CMD_CONNECTED || command.SubId() == NET_CMD_DISCONNECTED) &&
           command.MsgSrc() >= CONNID_TCP_CAST;
}

// Names, for each connection whose lines that act began to wait for
// another's (CCommandLineFlow::TakeWaits), the one whose lines go first:
// why a field book's lines wait. Outside the queue's lock.
void TellWaits(CHbManager* hbManager, const std::vector<CCommandLineFlow::Wait>& waits) {
    for (const auto& [waiting, awaited] : waits) {
        if (rxlog::LogsLineAbout(hbManager, waiting->ChanId())) {
            RTK_LOGI("[TextCmd]-%d: its lines that act wait for those of [TextCmd]-%d (%s), which go first",
                     waiting->ChanId(), awaited->ChanId(), awaited->GetDevInfo().c_str());
        }
    }
}

// What the flow told of the lines of connections, taken under the queue's
// lock and told outside it.
struct FlowNews {
    std::vector<CCommandLineFlow::Wait> waits;
    std::vector<CCommandLineFlow::Cut> cuts;

    void TakeFrom(CCommandLineFlow& flow) {
        waits = flow.TakeWaits();
        cuts = flow.TakeCuts();
    }
};

// Names each departed field book's connection whose lines that had not run
// were dropped for the live field book's, within the budget of lines naming
// dropped pages, and closes the connection while it is open: what its peer
// has yet to send goes with it, and its end is no lost link, the live field
// book having the link.
void TellCuts(CLineBudget& lines, const std::vector<CCommandLineFlow::Cut>& cuts) {
    for (const auto& [connection, liveBook, count] : cuts) {
        if (count > 0 && lines.Admit()) {
            if (liveBook) {
                RTK_LOGW("[TextCmd]-%d: %s has gone leaving %zu lines that have not run: they are dropped, as "
                         "[TextCmd]-%d (%s) of another field book logged in since has waited for them long enough",
                         connection->ChanId(), connection->GetDevInfo().c_str(), count, liveBook->ChanId(),
                         liveBook->GetDevInfo().c_str());
            } else {
                RTK_LOGW("[TextCmd]-%d: %s has gone: %zu more lines of it dropped", connection->ChanId(),
                         connection->GetDevInfo().c_str(), count);
            }
        }
        if (connection->IsOpen()) {
            connection->SetReplaced();
            connection->Close(khb::HB_CLOSE_REPLACED);
        }
    }
}

// Called under the queue's lock, so that the switches of a connection's
// reading come in the order the flow decided them.
void ResumeReading(const std::vector<CCommandLineFlow::Sender>& resumed) {
    for (const auto& connection : resumed) {
        if (connection) {
            connection->SetReading(true);
        }
    }
}

}  // namespace

void CKorvanRTK::InitThreadNameMap() {
    m_threadNameMap.clear();
    for (const ThreadNameRow& row : kThreadNames) {
        m_threadNameMap.emplace(row.devt, ThreadInfo{row.ownThread, row.name});
    }
}

const ThreadInfo* CKorvanRTK::ThreadEntry(int devt) const {
    const auto entry = m_threadNameMap.find(devt);
    return entry == m_threadNameMap.end() ? nullptr : &entry->second;
}

int CKorvanRTK::SendMsg(std::shared_ptr<CMsg> msg) {
    if (!msg) {
        return 0;
    }
    // Command lines take one road from every link: a worker's queue is
    // emptied of its data when it overflows.
    if (IsCommandLine(*msg)) {
        SendCmdNB(std::static_pointer_cast<CCmdMsg>(std::move(msg)));
        return 0;
    }
    const int devt = msg->MsgDst();
    if (devt == DEVT_GNSS && handBoardAnswer(*msg)) {
        return 0;
    }
    const ThreadInfo* entry = ThreadEntry(devt);
    if (entry == nullptr || !entry->ownThread) {
        return 0;
    }
    WorkQueue<CMsg>& queue = m_msgQueue[static_cast<size_t>(devt)];
    if (msg->MsgType() == MSG_TYPE_CMD) {
        CCmdMsg& command = static_cast<CCmdMsg&>(*msg);
        queueCommand(queue, std::move(msg), command);
        return 0;
    }
    // What a field-book connection sends before it logs in is dropped here,
    // not queued: a flood of it would crowd the worker's queue. Its command
    // lines go on: they are answered.
    if (devt == DEVT_BLUE && !fieldBookDataAllowed(*msg)) {
        return 0;
    }
    // What the bound discarded is released outside the lock.
    [[maybe_unused]] const auto discarded = queue.Update([&] { return queue.PushData(std::move(msg)); });
    return 0;
}

template <class Item>
void CKorvanRTK::queueCommand(WorkQueue<Item>& queue, std::shared_ptr<Item> entry, CCmdMsg& command) {
    const CommandWait wait = commandWait(command);
    if (!wait.queued) {
        return;
    }
    // What it replaced is released outside the lock.
    [[maybe_unused]] const auto replaced = queue.Update([&] { return queue.Push(std::move(entry), wait.key); });
}

CKorvanRTK::CommandWait CKorvanRTK::commandWait(CCmdMsg& command) {
    if (OfAServersClient(command) ||
        (command.CmdId() == CMD_BT && !btEventActs(command.SubId(), command.GetCmd()->payload, command.Size()))) {
        return {false, std::nullopt};
    }
    for (const KeyedCommand& keyed : kKeyedCommands) {
        if (keyed.cmdId == command.CmdId() && keyed.subId == command.SubId()) {
            return {true, WaitingKey{keyed.cmdId, keyed.group, command.MsgSrc(), command.Origin()}};
        }
    }
    return {true, std::nullopt};
}

// A connection's command line waits in the queue only within its share;
// beyond it the line is held (CCommandLineFlow). It keeps its connection:
// one no longer there has sent nothing this receiver may run.
int CKorvanRTK::SendCmdNB(std::shared_ptr<CCmdMsg> msg) {
    if (!msg) {
        return -1;
    }
    if (msg->CmdId() != CMD_TEXT) {
        CCmdMsg& command = *msg;
        queueCommand(m_cmdQueue, std::move(msg), command);
        return 0;
    }
    const auto hbManager = m_hbManager.load();
    // Declared before the lock, so released after it: this may be the
    // client's last reference, and a channel's end may wait for the event
    // monitor (a serial port's does), which may be waiting for this lock.
    const auto client = hbManager ? hbManager->FindConnectionInUse(msg->MsgSrc(), msg->Origin()) : nullptr;
    if (hbManager && !client) {
        if (hbManager->LogsLineAbout(msg->MsgSrc())) {
            RTK_LOGD("[TextCmd]-%d: the connection has gone, its line is dropped", msg->MsgSrc());
        }
        return 0;
    }
    const auto effect = lineEffect(*msg, client);
    FlowNews news;  // told, and released, outside the lock
    m_cmdQueue.Update([&] {
        const auto placed = m_commandLines.Place(m_cmdQueue.items, std::move(msg), client, LineLimits(client), effect);
        // Switched under the lock, so that the switches of a connection's
        // reading come in the order the flow decided them.
        if (placed == CCommandLineFlow::Placed::kHeldStopReading && client) {
            client->SetReading(false);
        }
        news.TakeFrom(m_commandLines);
        return placed;
    });
    tellFlowNews(news.waits, news.cuts);
    return 0;
}

void CKorvanRTK::tellFlowNews(const std::vector<CCommandLineFlow::Wait>& waits,
                              const std::vector<CCommandLineFlow::Cut>& cuts) {
    TellWaits(m_hbManager.load().get(), waits);
    TellCuts(m_droppedPageLines, cuts);
}

// Whenever "CmdProc" has taken an entry, the held lines move on within
// their connections' shares, and a connection that stopped being read is
// read again once it holds little.
void CKorvanRTK::commandTaken(const CCmdMsg& taken) {
    FlowNews news;  // told, and released, outside the lock
    {
        const std::lock_guard lock(m_cmdQueue.mutex);
        if (taken.CmdId() == CMD_TEXT) {
            m_commandLines.Taken(taken);
        }
        ResumeReading(m_commandLines.MoveOn(m_cmdQueue.items, LineLimits));
        news.TakeFrom(m_commandLines);
    }
    tellFlowNews(news.waits, news.cuts);
}

std::optional<CCommandLineFlow::LineEffect> CKorvanRTK::commandRunning(const CCmdMsg& line) {
    const std::lock_guard lock(m_cmdQueue.mutex);
    return m_commandLines.Running(CCommandLineFlow::ConnectionOf(line));
}

void CKorvanRTK::commandRan(const CCmdMsg& line) {
    CCommandLineFlow::RanLine ran;  // released after the lock
    FlowNews news;                  // told, and released, outside the lock
    {
        const std::lock_guard lock(m_cmdQueue.mutex);
        ran = m_commandLines.Ran(m_cmdQueue.items, line, LineLimits);
        ResumeReading(ran.resumed);
        news.TakeFrom(m_commandLines);
    }
    tellFlowNews(news.waits, news.cuts);
}

size_t CKorvanRTK::ReadRoom(int source, uint64_t origin) {
    const auto hbManager = m_hbManager.load();
    const auto client = hbManager ? hbManager->FindConnection(source, origin) : nullptr;  // released after the lock
    const std::lock_guard lock(m_cmdQueue.mutex);
    return m_commandLines.ReadRoom({source, origin}, LineLimits(client));
}

// A page with the code dropped for room is named in a line of its own,
// whatever the outsiders' lines took of its server's budget, within the
// budget of such lines.
void CKorvanRTK::ConnectionEnded(int source, uint64_t origin) {
    // Released after the lock; its held lines may have moved up.
    FlowNews news;
    const CCommandLineFlow::Ended ended = m_cmdQueue.Update([&] {
        CCommandLineFlow::Ended end = m_commandLines.End(m_cmdQueue.items, {source, origin}, kClosedLimits, LineLimits);
        ResumeReading(end.resumed);
        news.TakeFrom(m_commandLines);
        return end;
    });
    tellFlowNews(news.waits, news.cuts);
    if (ended.droppedLines == 0) {
        return;
    }
    if (ended.withCode) {
        if (m_droppedPageLines.Admit()) {
            RTK_LOGE(
                "[TextCmd]-%d: %s closed leaving %zu lines, more than closed connections may keep: they are dropped",
                source, ended.released ? ended.released->GetDevInfo().c_str() : "", ended.droppedLines);
        }
    } else if (rxlog::LogsLineAbout(m_hbManager.load().get(), source)) {
        RTK_LOGE("[TextCmd]-%d: closed leaving %zu lines, more than closed connections may keep: they are dropped",
                 source, ended.droppedLines);
    }
}

int CKorvanRTK::SendCmdNB(Cmd_t* cmd) {
    if (cmd == nullptr) {
        return -1;
    }
    RTK_LOGD("Send Cmd: id=%d, subid=%d", cmd->cmdId, cmd->subId);
    return SendCmdNB(std::make_shared<CCmdMsg>(cmd, DEVT_COMM, 0));
}

int CKorvanRTK::SendCmd(Cmd_t* cmd) { return procCommand(cmd, 0, 0); }

int CKorvanRTK::SendData(std::shared_ptr<CDataMsg> msg) {
    if (!msg) {
        return 0;
    }
    if (msg->_dataType == DATA_TYPE_MCU_VERSION) {
        if (auto sender = m_imuCmdSender.load()) {
            sender->SetVersionData(msg->GetBuff(), msg->Size());
            return 0;
        }
    }
    // The board's answers to commands sent over the IMU micro-controller's
    // link: the board's command sender waits for them.
    if (msg->_dataType == DATA_TYPE_MCU_GNSS_RSP) {
        if (auto board = m_gnss.load()) {
            board->SendCmdRspMsg(msg->GetBuff(), static_cast<unsigned>(msg->Size()));
            return 0;
        }
    }
    QueueData(std::move(msg));
    return 0;
}

// The board's answers on its data port (boards without the IMU
// micro-controller's link take commands there) go to the board's command
// sender on the reading thread, as the link's answers do: the command
// waiting for one holds the board, and the Gnss worker may be waiting for it.
// They go to the sender, not through the board: a board whose last reference
// went here would close the very port this thread is reading.
bool CKorvanRTK::handBoardAnswer(const CMsg& msg) {
    if (msg.MsgType() != MSG_TYPE_KORVAN) {
        return false;
    }
    const auto& frame = static_cast<const CKorvanMsg&>(msg);
    if (frame.MsgId() != CGnssCmdSenderImp::kAnswerMsgId) {
        return false;
    }
    const LogBody answer = LogBody::Of(frame);
    if (const auto sender = m_boardAnswers.load(); sender && answer) {
        sender->SendRspMsg(answer.data(), static_cast<unsigned>(answer.length()));
    }
    return true;
}

// Without the tilt capability no "DataProc" thread takes the data queue, so
// data is dropped here instead of piling up for ever.
void CKorvanRTK::QueueData(std::shared_ptr<CDataMsg> msg) {
    if (!m_hasTilt) {
        const uint64_t dropped = ++m_dataDropped;
        if (dropped % kDropLogPeriod == 1) {
            RTK_LOGW("No data thread: %llu data messages dropped", static_cast<unsigned long long>(dropped));
        }
        return;
    }
    // What the bound discarded is released outside the lock.
    [[maybe_unused]] const auto discarded = m_dataQueue.Update([&] { return m_dataQueue.PushData(std::move(msg)); });
}

void CKorvanRTK::lockMutex(const std::string& /*tag*/) { m_ctrlMutex.lock(); }

void CKorvanRTK::unlockMutex(const std::string& /*tag*/) { m_ctrlMutex.unlock(); }

bool CKorvanRTK::IsTimeValid() const {
    const ITimeManager* timeManager = m_timeManager;
    return timeManager != nullptr && timeManager->IsTimeValid();
}

int CKorvanRTK::GetBatPercent() { return CUtil::GetBatPercent(kBatteryPath); }

int64_t CKorvanRTK::GetCurGpsTow() const {
    const IPpsCounter* counter = m_factory->PpsCounter();
    return (counter ? counter->GetCurrSysCounter() : 0) + GetGpsTowAdjustVal();
}

int64_t CKorvanRTK::GetGpsTowAdjustVal() const { return m_timeSync.gpsDifLocal_us; }

std::string CKorvanRTK::GetSSID() const {
    const auto deviceInfo = m_deviceInfo.load();
    return deviceInfo ? "MX77GNSS-" + deviceInfo->GetSerial() : std::string();
}

int CKorvanRTK::SetCameraTrigger(int mode, int freq) {
    const auto sender = m_imuCmdSender.load();
    return sender ? sender->SetCameraTrigger(mode, freq) : 0;
}
