// The data outputs: switches and mask, the TCP cast server, the NTRIP
// caster, the serial output and the TCP push start.

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/nmea_out.h"
#include "controller/output_ports.h"
#include "iobase/cmd_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/uart.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "net/net_server.h"
#include "radio/rtk_serial.h"

namespace {

// In this mode initRtkSerial refuses to run and leaves the port alone.
constexpr int kSerialModeFieldBook = 3;
// In this mode initRtkSerial sets the port up for reading and parsing its input and does not start
// a transmission.
constexpr int kSerialModePerfTest = 1;

// A present, non-zero value of a key read by name.
bool FlagByName(CRtkCfg& cfg, const char* key) {
    int value = 0;
    return cfg.GetCfg(key, value) && value != 0;
}

// A listening output about to open, at the port the store has for it.
output_ports::Listener Opening(const char* name, unsigned port) { return {name, true, port}; }

// The other listening output as it runs: on while its server is held, at
// the port that server listens on. Of two outputs on one port the one
// opened first keeps it.
output_ports::Listener Running(const char* name, const Owned<CNetServer>& slot) {
    // The slot is read once into a local pointer, so the test and the port come from the same
    // server even if the slot is swapped meanwhile.
    const auto server = slot.load();
    return {name, server != nullptr, server != nullptr ? static_cast<unsigned>(server->SrvPort()) : 0U};
}

// Whether the output may listen on its port: one of 16 bits (a larger
// stored value would open its low 16 bits, another server's port perhaps)
// that no other server has. When it may not, the output is not opened and
// the log says why.
bool PortFree(const output_ports::Listener& output, const output_ports::Listener& other) {
    // For example, 67536 would become 2000 in the casts of initNetSrv and initNtripCast.
    if (output.port > std::numeric_limits<uint16_t>::max()) {
        RTK_LOGE("%s not opened: port %u is out of range.", output.name, output.port);
        return false;
    }
    const output_ports::Listener* holder = output_ports::PortHolder(output, other);
    if (holder != nullptr) {
        RTK_LOGE("%s not opened: port %u belongs to the %s.", output.name, output.port, holder->name);
    }
    return holder == nullptr;
}

}  // namespace

DataOutputs StoredDataOutputs(CRtkCfg& cfg) {
    DataOutputs outputs;
    for (const DataOutputSwitch& output : kDataOutputSwitches) {
        // Whatever non-zero value the store has, the switch becomes 1.
        outputs.*output.on = (cfg.*output.cache).load() != 0 ? 1 : 0;
    }
    for (const NmeaOutSentence& sentence : kNmeaOutSentences) {
        const double period = (cfg.*sentence.cache).load();
        outputs.periods.*sentence.period = period;
        // The period is copied in either case, but the sentence is on only above 0.01: a stored
        // 0.2 sets its bit, while the 0.0 that StoreDataOutputs writes for a sentence that is off
        // does not.
        if (period > 0.01) {
            outputs.mask |= sentence.bit;
        }
    }
    if (FlagByName(cfg, kLogoutTiltKey)) {
        outputs.mask |= kTiltOutBit;
    }
    if (FlagByName(cfg, kLogoutDiffKey)) {
        outputs.mask |= kDiffOutBit;
    }
    return outputs;
}

void StoreDataOutputs(const DataOutputs& outputs, CfgChanges& changes) {
    bool anyOn = false;
    for (const DataOutputSwitch& output : kDataOutputSwitches) {
        const unsigned on = outputs.*output.on != 0 ? 1u : 0u;
        anyOn = anyOn || on != 0;
        changes.PutCfg(output.key, on, output.cache);
    }
    // With no output on, the stored periods and the two flags stay as they were, so switching the
    // outputs off does not lose the choice of sentences in the store.
    if (!anyOn) {
        return;
    }
    for (const NmeaOutSentence& sentence : kNmeaOutSentences) {
        // The mask decides, not the period in memory: a sentence with period 1.0 and a clear bit
        // is stored as 0.0, so that StoredDataOutputs reads it as off.
        const double period = (outputs.mask & sentence.bit) != 0 ? outputs.periods.*sentence.period : 0.0;
        changes.PutCfg(sentence.key, period, sentence.cache);
    }
    changes.PutCfg(kLogoutTiltKey, (outputs.mask & kTiltOutBit) != 0 ? 1 : 0);
    changes.PutCfg(kLogoutDiffKey, (outputs.mask & kDiffOutBit) != 0 ? 1 : 0);
}

DataOutputs CKorvanRTK::dataOutputs() const {
    // The values fill the struct by position, so their order must follow that of the fields in
    // DataOutputs.
    return {m_outHb, m_outSerial, m_outTcpCast, m_outNtripCast, m_outTcpPush, m_outMask, m_nmeaCfg.Copy()};
}

void CKorvanRTK::applyDataOutputs(const DataOutputs& outputs) {
    m_outHb = outputs.hb;
    m_outSerial = outputs.serial;
    m_outTcpCast = outputs.tcpCast;
    m_outNtripCast = outputs.ntripCast;
    m_outTcpPush = outputs.tcpPush;
    m_nmeaCfg.Store(outputs.periods);
    m_outMask = outputs.mask;
    RTK_LOGD("Datacast<<<BT : %d, Serial: %d, TCPCast: %d, NTRIPCast:%d, TCPPush: %d, Log Mask: 0x%04x", outputs.hb,
             outputs.serial, outputs.tcpCast, outputs.ntripCast, outputs.tcpPush, outputs.mask);
}

// With load set, the stored settings replace the controller's fields; otherwise the fields go to
// the store as one set of changes. Without a configuration the mask comes back unchanged.
uint32_t CKorvanRTK::updateDataOutCfg(bool load) {
    CRtkCfg* const cfg = m_rtkCfg;
    if (cfg == nullptr) {
        return m_outMask;
    }
    if (load) {
        applyDataOutputs(StoredDataOutputs(*cfg));
    } else {
        CfgChanges changes;
        StoreDataOutputs(dataOutputs(), changes);
        cfg->Commit(changes);
    }
    return m_outMask;
}

// A null result means there is no new server to set up: either one already runs on the port, or
// none could be made. The callers stop there, so the mount point, password or on-data text they
// set reaches a server when it is created, not while it keeps running.
std::shared_ptr<CNetServer> CKorvanRTK::keepOrReplaceServer(Owned<CNetServer>& slot, unsigned short port, int kind) {
    if (const auto running = slot.load(); running && running->SrvPort() == port) {
        return nullptr;
    }
    // The slot is emptied before the close, so that a reader of the slot does not pick up a server
    // being closed. If the factory then gives none, the slot stays empty and Running reports the
    // output as off.
    if (const auto old = slot.exchange(nullptr)) {
        old->Close();
    }
    auto server = m_factory->CreateNetServer(m_outputIface.c_str(), port, kind);
    if (server) {
        server->SetClientPeerTimeout(peerTimeout());
    }
    slot.store(server);
    return server;
}

// The result is 0 on each path, so it does not tell whether the server opened.
int CKorvanRTK::initNetSrv() {
    CRtkCfg* const cfg = m_rtkCfg;
    if (cfg == nullptr) {
        return 0;
    }
    const output_ports::Listener cast =
        Opening(output_ports::kTcpCastName, output_ports::TcpCastPort(cfg->TCPCAST_PORT));
    if (!PortFree(cast, Running(output_ports::kCasterName, m_ntripCaster))) {
        return 0;
    }
    const auto port = static_cast<unsigned short>(cast.port);
    ControllerLock lock(*this, "initNetSrv");
    const auto server = keepOrReplaceServer(m_tcpCast, port, CONNID_TCP_CAST);
    if (!server) {
        return 0;
    }
    // The text is set before Open, so that it is in place when the first client can connect.
    if (const std::string onData = cfg->GetCfg(kTcpCastOnDataKey); !onData.empty()) {
        server->SetOnData(onData);
    }
    if (server->Open() >= 0) {
        RTK_LOGI("Netserver initialized.");
    }
    server->MsgRouter(this);
    return 0;
}

int CKorvanRTK::initNtripCast() {
    CRtkCfg* const cfg = m_rtkCfg;
    if (cfg == nullptr) {
        return 0;
    }
    const output_ports::Listener caster =
        Opening(output_ports::kCasterName, output_ports::CasterPort(cfg->NTRIPCAST_PORT));
    // The counterpart of the check in initNetSrv, with the two outputs swapped; both are needed,
    // as either may be opened first.
    if (!PortFree(caster, Running(output_ports::kTcpCastName, m_tcpCast))) {
        return 0;
    }
    const auto port = static_cast<unsigned short>(caster.port);
    ControllerLock lock(*this, "initNtripCast");
    const auto server = keepOrReplaceServer(m_ntripCaster, port, CONNID_NTRIP_CAST);
    if (!server) {
        return 0;
    }
    // Without a mount point the server opens with no caster settings, and the user name and
    // password are not read.
    if (const std::string mount = cfg->NTRIPCAST_MNTPNT.Get(); !mount.empty()) {
        server->SetNtripCast(mount, cfg->NTRIPCAST_UNAME.Get(), cfg->NTRIPCAST_PASSWD.Get());
    }
    if (server->Open() >= 0) {
        RTK_LOGI("Ntrip Cast initialized.");
    }
    server->MsgRouter(this);
    return 0;
}

// Returns what opening the port gave, or -1 when it stops earlier. A missing configuration gives
// an empty device name and so ends in the same failure as an unset one.
int CKorvanRTK::initRtkSerial(unsigned baud, unsigned speed) {
    if (m_serialMode == kSerialModeFieldBook) {
        RTK_LOGE("current serial mode is BT_SERIAL");
        return -1;
    }
    const std::string device = m_rtkCfg != nullptr ? m_rtkCfg->USER_UART.Get() : std::string();
    if (device.empty()) {
        RTK_LOGE("RTK serial initialize Failed");
        return -1;
    }
    int opened = -1;
    {
        // The lock is held through the whole swap, the 100 ms pause included, so another thread
        // that wants it may wait at least that long.
        ControllerLock lock(*this, "initRtkSerial");
        // The old output lets go of the port before the new one opens it.
        if (const auto old = m_rtkSerial.exchange(nullptr)) {
            RTK_LOGD("KILL ELDER RTKSERIAL..");
            // Transmission stops first, then the hardware goes down, and only then is the old port
            // detached, so that the output is no longer sending when it loses its port.
            old->StopTransmit();
            old->HwDown();
            old->SetDataIo(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            RTK_LOGD("Clear rtkserial ok..");
        }
        const auto serial = m_factory->CreateRtkSerial();
        if (!serial) {
            return -1;
        }
        m_rtkSerial.store(serial);
        serial->HwInit();
        auto port = std::make_unique<CUart>(rx::SysPath(device));
        port->SetDevt(DEVT_EXUART);
        port->SetName("EXRADIO");
        port->SetSpeed(static_cast<int>(baud));
        opened = port->Open();
        if (m_serialMode == kSerialModePerfTest) {
            // The parser, the router and asynchronous reading are set while port still owns the
            // object: release leaves it empty, so nothing after that may use it.
            port->MsgParser(new CKvnsParser(DEVT_EXUART));
            port->MsgRouter(this);
            port->SetAsync(1, true);
            RTK_LOGD("Start GNSS performance test.");
            serial->SetDataIo(port.release());
        } else {
            serial->SetDataIo(port.release());
            // A speed of 0 attaches the port without starting a transmission.
            if (speed != 0) {
                serial->SetSpeed(speed);
                serial->StartTransmit();
            }
        }
    }
    if (opened < 0) {
        RTK_LOGI("RTK serial initialized with uart port[%s] failed", device.c_str());
    } else {
        RTK_LOGI("RTK serial initialized with uart port: %s, baud=%d, speed=%d.", device.c_str(), baud, speed);
    }
    return opened;
}

int CKorvanRTK::initDataOut() {
    if (m_outTcpPush) {
        // The push is asked for with a system message, so its start is not part of this call and
        // its outcome does not show in the result.
        SendMsg(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_NETPUSH_INIT, nullptr, 0, DEVT_COMM, 0));
    }
    return 0;
}
