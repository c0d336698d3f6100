// The controller's worker threads: one "MsgProc<name>" per device type with
// a worker, "CmdProc" for commands and "DataProc" for data on devices with
// tilt; each waits on its own queue and hands entries to the dispatchers by
// message type, command id and data type.

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "controller/client_log.h"
#include "controller/korvan_rtk.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "iobase/frame_msg.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "iobase/rtk_types.h"
#include "iobase/str_parser.h"
#include "iobase/text_msg.h"
#include "logging/line_budget.h"
#include "logging/logger_helper.h"

namespace {

constexpr auto kWorkerWait = std::chrono::seconds(1);

// The lines that tell what a worker's emptied queue dropped. A peer that
// sends faster than the worker serves has its queue emptied many times a
// second: those lines pass a budget, and a line that passes tells every
// message dropped since the last line, as does the worker's end, so the
// counts still add up.
class DropLines {
public:
    // `what` names the queue in its lines ("Messages overflow").
    DropLines(std::string what, const std::string& worker)
        : _what(std::move(what)), _lines("Lines about the " + worker + " queue", kLimits) {}
    ~DropLines() { Tell(); }
    DropLines(const DropLines&) = delete;
    DropLines& operator=(const DropLines&) = delete;

    void Add(long long dropped) {
        _dropped += dropped;
        if (_lines.Admit()) {
            Tell();
        }
    }

private:
    void Tell() {
        if (_dropped > 0) {
            RTK_LOGE("%s, discard %lld...", _what.c_str(), std::exchange(_dropped, 0));
        }
    }

    static constexpr CLineBudget::Limits kLimits{256, 5, 1};
    const std::string _what;
    CLineBudget _lines;
    long long _dropped = 0;
};

void NameThread(std::thread& thread, const std::string& name) {
    pthread_setname_np(thread.native_handle(), name.c_str());
}

// The scheduling policy and priority the calling thread runs with.
std::pair<int, int> SchedulingOfThisThread() {
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    return {policy, param.sched_priority};
}

template <class Derived, class Base>
std::shared_ptr<Derived> As(std::shared_ptr<Base> base) {
    return std::static_pointer_cast<Derived>(std::move(base));
}

// How a login in the line was judged as it was read.
CHbManager::LoginAsRead JudgedAsRead(const std::optional<CCommandLineFlow::LineEffect>& placed) {
    if (!placed) {
        return CHbManager::LoginAsRead::kNotNoted;
    }
    return placed->loginRefused ? CHbManager::LoginAsRead::kRefused : CHbManager::LoginAsRead::kLetIn;
}

}  // namespace

void CKorvanRTK::StartWorkers() {
    m_msgRun = true;
    for (int devt = 0; devt < kDevTypeCount; ++devt) {
        const ThreadInfo* entry = ThreadEntry(devt);
        if (entry == nullptr || !entry->ownThread) {
            continue;
        }
        auto& thread = m_msgThread[static_cast<size_t>(devt)];
        thread = std::thread(&CKorvanRTK::ThreadMsgProc, this, devt);
        NameThread(thread, "MsgProc" + entry->name);
    }
    m_cmdRun = true;
    m_cmdThread = std::thread(&CKorvanRTK::ThreadCmdProc, this);
    NameThread(m_cmdThread, "CmdProc");
    if (m_hasTilt) {
        m_dataRun = true;
        m_dataThread = std::thread(&CKorvanRTK::ThreadDataProc, this);
        NameThread(m_dataThread, "DataProc");
    }
}

// Clears the run flags and wakes every idle worker, so each ends after the
// entry in hand.
void CKorvanRTK::StopWorkers() {
    m_msgRun = false;
    m_cmdRun = false;
    m_dataRun = false;
    const auto wake = [](auto& queue) {
        std::lock_guard lock(queue.mutex);
        queue.cond.notify_all();
    };
    for (auto& queue : m_msgQueue) {
        wake(queue);
    }
    wake(m_cmdQueue);
    wake(m_dataQueue);
}

void CKorvanRTK::JoinWorkers() {
    for (int devt = 0; devt < kDevTypeCount; ++devt) {
        auto& thread = m_msgThread[static_cast<size_t>(devt)];
        if (thread.joinable()) {
            thread.join();
            RTK_LOGD("pthread_join: %d", devt);
        }
    }
    if (m_dataThread.joinable()) {
        m_dataThread.join();
        RTK_LOGD("pthread_join: dataid");
    }
    if (m_cmdThread.joinable()) {
        m_cmdThread.join();
        RTK_LOGD("pthread_join: cmdtid");
    }
}

template <class Item, class LogOverflow>
std::shared_ptr<Item> CKorvanRTK::TakeNext(WorkQueue<Item>& queue, LogOverflow logOverflow) {
    typename WorkQueue<Item>::Discarded discarded;  // released outside the lock
    std::shared_ptr<Item> item;
    long long dropped = 0;
    {
        std::unique_lock lock(queue.mutex);
        if (queue.Empty()) {
            queue.cond.wait_until(lock, std::chrono::steady_clock::now() + kWorkerWait);
        }
        item = queue.Take(discarded);
        dropped = queue.TakeDiscardedCount();
    }
    if (dropped > 0) {
        logOverflow(dropped);
    }
    if (!item) {
        std::this_thread::yield();
    }
    return item;
}

template <class Item, class Handle, class LogOverflow>
void CKorvanRTK::RunWorker(WorkQueue<Item>& queue, const std::atomic<bool>& run, Handle handle,
                           LogOverflow logOverflow) {
    // No yield between entries: on a busy machine each would wait a round
    // of the run queue, and a worker passing on the board's stream at its
    // 20 Hz fell a queue's length behind and had it emptied.
    while (run) {
        if (auto item = TakeNext(queue, logOverflow)) {
            handle(std::move(item));
        }
    }
    // What a push discarded after the last look is told too.
    long long dropped = 0;
    {
        const std::lock_guard lock(queue.mutex);
        dropped = queue.TakeDiscardedCount();
    }
    if (dropped > 0) {
        logOverflow(dropped);
    }
}

void CKorvanRTK::ThreadMsgProc(int devt) {
    const std::string& name = ThreadEntry(devt)->name;
    const auto [policy, priority] = SchedulingOfThisThread();
    RTK_LOGI("Thread MsgProc%s<%ld> Created. policy=%d, pri=%d", name.c_str(), static_cast<long>(gettid()), policy,
             priority);
    DropLines drops("Message " + std::to_string(devt) + " overflow", "MsgProc" + name);
    RunWorker(
        m_msgQueue[static_cast<size_t>(devt)], m_msgRun,
        [this](std::shared_ptr<CMsg> msg) { msgHandler(std::move(msg)); },
        [&drops](long long count) { drops.Add(count); });
    RTK_LOGI("Thread MsgProc%s Exit.", name.c_str());
}

void CKorvanRTK::ThreadCmdProc() {
    RTK_LOGI("Thread CmdProc<%ld> Created.", static_cast<long>(gettid()));
    // Held command lines move on whenever an entry left the queue; the
    // queue holds no data, so nothing of it is ever discarded.
    RunWorker(
        m_cmdQueue, m_cmdRun,
        [this](std::shared_ptr<CCmdMsg> msg) {
            commandTaken(*msg);
            cmdHandler(std::move(msg));
        },
        [](long long /*count*/) {});
    RTK_LOGI("Thread CmdProc Exit.");
}

void CKorvanRTK::ThreadDataProc() {
    RTK_LOGI("Thread DataProc<%ld> Created.", static_cast<long>(gettid()));
    DropLines drops("Messages overflow", "DataProc");
    RunWorker(
        m_dataQueue, m_dataRun, [this](std::shared_ptr<CDataMsg> msg) { procDataMsg(std::move(msg)); },
        [&drops](long long count) { drops.Add(count); });
    RTK_LOGI("Thread DataProc Exit.");
}

int CKorvanRTK::msgHandler(std::shared_ptr<CMsg> msg) {
    if (!msg) {
        return -1;
    }
    switch (msg->MsgType()) {
        case MSG_TYPE_TEXT:
            procTextMsg(msg);
            break;
        case MSG_TYPE_NMEA:
            procNmeaMsg(As<CNmeaMsg>(msg));
            break;
        case MSG_TYPE_LOGB:
            procLogbMsg(As<CLogbMsg>(msg));
            break;
        case MSG_TYPE_UNCB:
            procUncbMsg(As<CUncbMsg>(msg));
            break;
        case MSG_TYPE_DATA:
            procDataMsg(As<CDataMsg>(msg));
            break;
        case MSG_TYPE_CMD: {
            const auto command = As<CCmdMsg>(msg);
            procCommand(command->GetCmd(), command->MsgSrc(), command->Origin());
            break;
        }
        case MSG_TYPE_TRMB:
            procTrmbMsg(As<CTrmbMsg>(msg));
            break;
        case MSG_TYPE_KORVAN:
            procKorvanMsg(As<CKorvanMsg>(msg));
            break;
        default:
            break;
    }
    return 0;
}

bool CKorvanRTK::fieldBookDataAllowed(const CMsg& msg) {
    const auto hbManager = m_hbManager.load();
    return hbManager && hbManager->TakesDataFrom(msg.MsgSrc(), msg.Origin());
}

// A text line from a channel is logged; a best-position line goes to the
// field book while a client is connected.
void CKorvanRTK::procTextMsg(const std::shared_ptr<CMsg>& msg) {
    const auto& line = static_cast<const CTextMsg&>(*msg);
    const char* text = line.GetText();
    if (text == nullptr) {
        return;
    }
    if (msg->LinePasses()) {
        RTK_LOGD("LOG: %s", text);
    }
    if (std::strstr(text, "BESTPOS") == nullptr) {
        return;
    }
    if (const auto hbManager = m_hbManager.load(); hbManager && hbManager->GetStat() == 2) {
        hbManager->WriteClient(text, line.Length(), HB_CONNID_ALL, 0);
    }
}

int CKorvanRTK::cmdHandler(std::shared_ptr<CCmdMsg> msg) {
    if (!msg) {
        return -1;
    }
    if (msg->CmdId() == CMD_TEXT) {
        return runCommandLine(*msg);
    }
    RTK_LOGD("CMD ID: %d, Sub ID: %d, Src: %d, Dst: %d", msg->CmdId(), msg->SubId(), msg->MsgSrc(), msg->MsgDst());
    Cmd_t* cmd = msg->GetCmd();
    procCommand(cmd, msg->MsgSrc(), msg->Origin());
    return cmd ? cmd->result : -1;
}

int CKorvanRTK::runCommandLine(CCmdMsg& msg) {
    const int result = serveCommandLine(msg);
    commandRan(msg);
    return result;
}

// A command line's source is the id of the field-book connection that sent
// it, and its origin that connection itself, which is kept while its line
// waits and runs: the line runs as that connection, with its login, though
// the connection has closed since (its answers then go nowhere), and never
// for a newer connection that drew its id (CHbManager::FindConnectionInUse).
int CKorvanRTK::serveCommandLine(CCmdMsg& msg) {
    const auto hbManager = m_hbManager.load();
    const int source = msg.MsgSrc();
    const auto connection = hbManager ? hbManager->FindConnectionInUse(source, msg.Origin()) : nullptr;
    if (hbManager && !connection) {
        if (rxlog::LogsLineAbout(hbManager.get(), source)) {
            RTK_LOGD("[TextCmd]-%d: the connection has gone, its line is dropped", source);
        }
        return -1;
    }
    std::optional<CHbManager::ServedLine> served;
    if (hbManager) {
        served.emplace(*hbManager, connection, JudgedAsRead(commandRunning(msg)));
    }
    if (rxlog::LogsLineAbout(hbManager.get(), source)) {
        RTK_LOGD("CMD ID: %d, Sub ID: %d, Src: %d, Dst: %d", msg.CmdId(), msg.SubId(), source, msg.MsgDst());
    }
    if (msg.SubId() != CMD_TEXT_LINE) {
        refuseCommandLine(msg);
        return 0;
    }
    Cmd_t* cmd = msg.GetCmd();
    procCommand(cmd, source, msg.Origin());
    return cmd ? cmd->result : -1;
}

void CKorvanRTK::refuseCommandLine(CCmdMsg& refusal) {
    constexpr std::string_view kBlank = " \r\n";
    const Cmd_t* cmd = refusal.GetCmd();
    std::string_view text =
        cmd->payload != nullptr ? std::string_view(cmd->payload, static_cast<size_t>(cmd->size)) : std::string_view();
    text.remove_prefix(std::min(text.find_first_not_of(kBlank), text.size()));
    text = text.substr(0, text.find_last_not_of(kBlank) + 1);
    CStrParser line;
    line.ParseExact(text, " ");
    procTextCmdAck(line, false, refusal.MsgSrc(), refusal.SubId() == CMD_TEXT_DAMAGED ? "Damaged frame." : "Busy.");
}

int CKorvanRTK::procCommand(Cmd_t* cmd, int source, uint64_t origin) {
    if (cmd == nullptr) {
        return -1;
    }
    const int sub = cmd->subId;
    char* payload = cmd->payload;
    const int size = cmd->size;
    int result = -1;
    switch (cmd->cmdId) {
        case CMD_WEB:
            result = procWebCmd(sub, payload, size);
            break;
        case CMD_BT:
            result = procBtCmd(sub, payload, size);
            break;
        case CMD_WIFI:
            result = procWifiCmd(sub, payload, size);
            break;
        case CMD_BTN:
            result = procBtnCmd(sub, payload, size);
            break;
        case CMD_UI:
            result = procUICmd(sub, payload, size);
            break;
        case CMD_NET:
            result = procNetCmd(sub, source, origin, payload, size);
            break;
        case CMD_TEXT:
            result = procTextCmd(payload, size, source);
            break;
        case CMD_SYS:
            result = procSysCmd(sub, payload, size);
            break;
        case CMD_AUDIO:
            result = procAudioCmd(sub, payload, size);
            break;
        case CMD_GNSS_WRITE:
            result = procGnssWrite(sub, payload, size);
            break;
        case CMD_CELL:
            result = procCellCmd(sub, payload, size);
            break;
        case CMD_RADIO:
            result = procRadioCmd(sub, payload, size);
            break;
        case CMD_DISK:
            result = procDiskCmd(sub, payload, size);
            break;
        default:
            break;
    }
    cmd->result = result;
    return result;
}

int CKorvanRTK::procDataMsg(std::shared_ptr<CDataMsg> msg) {
    if (!msg) {
        return -1;
    }
    switch (msg->_dataType) {
        case DATA_TYPE_RAW:
        case DATA_TYPE_RTCM2:
        case DATA_TYPE_RTCM3:
        case DATA_TYPE_CMR:
            return procDiffData(std::move(msg));
        case DATA_TYPE_TILT_STAT:
            return procTiltData(std::move(msg));
        case DATA_TYPE_FUSION:
        case DATA_TYPE_MCU_ACC:
        case DATA_TYPE_IMU_RAW:
        case DATA_TYPE_GNSS_RAW:
            return procImuData(std::move(msg));
        case DATA_TYPE_BUBBLE_ANGLE:
        case DATA_TYPE_BUBBLE_ACC:
        case DATA_TYPE_BUBBLE_CALIB:
            return procBubbleData(std::move(msg));
        case DATA_TYPE_BASEINFO:
            return procBaseBUB(std::move(msg));
        case DATA_TYPE_MCU_MSG:
            return procMcuData(std::move(msg));
        default:
            return 0;
    }
}

int CKorvanRTK::dataHandler(std::shared_ptr<CDataMsg> msg) {
    if (!msg) {
        return -1;
    }
    procDataMsg(std::move(msg));
    return 0;
}

int CKorvanRTK::procGnssWrite(int subId, const char* payload, int size) {
    constexpr int kRawBoardWrite = 1;
    if (subId == kRawBoardWrite && payload != nullptr && size > 0) {
        if (const auto gnss = m_gnss.load()) {
            gnss->Write(payload, size);
        }
    }
    return 0;
}
