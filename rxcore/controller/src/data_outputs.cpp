// The data outputs: switches and mask, the TCP cast server, the NTRIP
// caster, the serial output and the TCP push start.

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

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

constexpr int kSerialModeFieldBook = 3;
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
    const auto server = slot.load();
    return {name, server != nullptr, server != nullptr ? static_cast<unsigned>(server->SrvPort()) : 0U};
}

// Whether the output may listen on its port: one of 16 bits (a larger
// stored value would open its low 16 bits, another server's port perhaps)
// that no other server has. When it may not, the output is not opened and
// the log says why.
bool PortFree(const output_ports::Listener& output, const output_ports::Listener& other) {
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

uint32_t CKorvanRTK::updateDataOutCfg(bool load) {
    CRtkCfg* const cfg = m_rtkCfg;
    if (cfg == nullptr) {
        return m_outMask;
    }
    struct OutputSwitch {
        std::atomic<int> CKorvanRTK::*member;
        const char* name;
        CfgMemberOf<unsigned> CRtkCfg::*key;
    };
    static constexpr OutputSwitch kOutputSwitches[] = {
        {&CKorvanRTK::m_outHb, "BTOUT_ON", &CRtkCfg::BTOUT_ON},
        {&CKorvanRTK::m_outSerial, "SERIALOUT_ON", &CRtkCfg::SERIALOUT_ON},
        {&CKorvanRTK::m_outTcpCast, "TCPCAST_ON", &CRtkCfg::TCPCAST_ON},
        {&CKorvanRTK::m_outNtripCast, "NTRIPCAST_ON", &CRtkCfg::NTRIPCAST_ON},
        {&CKorvanRTK::m_outTcpPush, "TCPPUSH_ON", &CRtkCfg::TCPPUSH_ON},
    };
    if (load) {
        for (const OutputSwitch& output : kOutputSwitches) {
            this->*output.member = (cfg->*output.key).load() != 0 ? 1 : 0;
        }
        uint32_t mask = 0;
        m_nmeaCfg.Update([&](nmeacfg_tag& periods) {
            for (const NmeaOutSentence& sentence : kNmeaOutSentences) {
                const double period = (cfg->*sentence.cache).load();
                periods.*sentence.period = period;
                if (period > 0.01) {
                    mask |= sentence.bit;
                }
            }
        });
        if (FlagByName(*cfg, kLogoutTiltKey)) {
            mask |= kTiltOutBit;
        }
        if (FlagByName(*cfg, kLogoutDiffKey)) {
            mask |= kDiffOutBit;
        }
        m_outMask = mask;
    } else {
        bool anyOn = false;
        for (const OutputSwitch& output : kOutputSwitches) {
            const unsigned on = (this->*output.member) != 0 ? 1u : 0u;
            anyOn = anyOn || on != 0;
            cfg->PutCfg(output.name, on);
            (cfg->*output.key) = on;
        }
        if (anyOn) {
            const uint32_t mask = m_outMask;
            const nmeacfg_tag periods = m_nmeaCfg.Copy();
            for (const NmeaOutSentence& sentence : kNmeaOutSentences) {
                const double period = (mask & sentence.bit) != 0 ? periods.*sentence.period : 0.0;
                cfg->PutCfg(sentence.key, period);
                (cfg->*sentence.cache) = period;
            }
            cfg->PutCfg(kLogoutTiltKey, (mask & kTiltOutBit) != 0 ? 1 : 0);
            cfg->PutCfg(kLogoutDiffKey, (mask & kDiffOutBit) != 0 ? 1 : 0);
        }
        cfg->Flush();
    }
    const uint32_t mask = m_outMask;
    RTK_LOGD("Datacast<<<BT : %d, Serial: %d, TCPCast: %d, NTRIPCast:%d, TCPPush: %d, Log Mask: 0x%04x", m_outHb.load(),
             m_outSerial.load(), m_outTcpCast.load(), m_outNtripCast.load(), m_outTcpPush.load(), mask);
    return mask;
}

std::shared_ptr<CNetServer> CKorvanRTK::keepOrReplaceServer(Owned<CNetServer>& slot, unsigned short port, int kind) {
    if (const auto running = slot.load(); running && running->SrvPort() == port) {
        return nullptr;
    }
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
    if (!PortFree(caster, Running(output_ports::kTcpCastName, m_tcpCast))) {
        return 0;
    }
    const auto port = static_cast<unsigned short>(caster.port);
    ControllerLock lock(*this, "initNtripCast");
    const auto server = keepOrReplaceServer(m_ntripCaster, port, CONNID_NTRIP_CAST);
    if (!server) {
        return 0;
    }
    if (const std::string mount = cfg->NTRIPCAST_MNTPNT.Get(); !mount.empty()) {
        server->SetNtripCast(mount, cfg->NTRIPCAST_UNAME.Get(), cfg->NTRIPCAST_PASSWD.Get());
    }
    if (server->Open() >= 0) {
        RTK_LOGI("Ntrip Cast initialized.");
    }
    server->MsgRouter(this);
    return 0;
}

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
        ControllerLock lock(*this, "initRtkSerial");
        // The old output lets go of the port before the new one opens it.
        if (const auto old = m_rtkSerial.exchange(nullptr)) {
            RTK_LOGD("KILL ELDER RTKSERIAL..");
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
            port->MsgParser(new CKvnsParser(DEVT_EXUART));
            port->MsgRouter(this);
            port->SetAsync(1, true);
            RTK_LOGD("Start GNSS performance test.");
            serial->SetDataIo(port.release());
        } else {
            serial->SetDataIo(port.release());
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
        SendMsg(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_NETPUSH_INIT, nullptr, 0, DEVT_COMM, 0));
    }
    return 0;
}
