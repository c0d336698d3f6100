// The UHF radio and the cellular modem.

#include <memory>
#include <string>

#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "iobase/cmd_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/uart.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "net/modem_adapter.h"
#include "radio/radio.h"

namespace {

// The call sign's repeat interval and text are read by name.
constexpr const char* kCallSignOn = "CALLSIGN_ON";
constexpr const char* kCallSignId = "CALLSIGN_ID";
// RADIO_xCHAN's value that tunes the free frequency instead of a channel.
constexpr int kFreeFrequencyChannel = 255;
constexpr int kRoleReceive = 1;
constexpr int kRoleTransmit = 2;

bool RadioModuleFitted(int module) { return module >= 1 && module <= 5; }

// The first steps of both set-ups: the driver's software reset, a new serial
// link handed to it (the driver owns it; returned for the caller's further
// settings), configuration mode, the revision query and the role. The old
// link lets go of the device first; a port that does not open fails the
// set-up (null, logged).
CUart* StartRadioPort(CRadio& radio, const std::string& device, int baud, CRouter* router, int role) {
    radio.SwInit();
    radio.SetDataIo(nullptr);
    auto uart = std::make_unique<CUart>(rx::SysPath(device));
    uart->SetDevt(DEVT_RADIO);
    uart->SetName("RADIO");
    uart->SetSpeed(baud);
    if (uart->Open() != 0) {
        RTK_LOGE("Radio Initialize Failed");
        return nullptr;
    }
    uart->MsgRouter(router);
    CUart* const port = uart.get();
    radio.SetDataIo(uart.release());
    radio.SetCfgMode();
    radio.GetRevision();
    radio.SetRxTx(role);
    return port;
}

}  // namespace

int CKorvanRTK::initRadio() {
    RTK_LOGD("init radio...");
    if (m_radio.load() != nullptr) {
        return 0;
    }
    if (const int module = m_radioModule; RadioModuleFitted(module)) {
        m_radio = m_factory->GetRadio(module);
    }
    return 0;
}

int CKorvanRTK::openRadio() {
    if (CRadio* radio = m_radio; radio != nullptr) {
        radio->HwInit();
    }
    RTK_LOGD("open radio...");
    return 0;
}

// The serial settings both set-ups share. The radio module's own serial
// baud, when the device information knows it, wins over RADIO_BAUD and is
// stored in its place. Null when the port is unset or no driver exists.
CRadio* CKorvanRTK::radioPortFor(std::string& device, int& baud) {
    CRtkCfg& cfg = *m_rtkCfg;
    device = cfg.RADIO_UART.Get();
    baud = cfg.RADIO_BAUD;
    if (const auto info = m_deviceInfo.load(); info && info->RadioSBaud() != baud) {
        baud = info->RadioSBaud();
        cfg.PutCfg("RADIO_BAUD", baud);
        cfg.UpdateCache();
        cfg.Flush();
    }
    if (device.empty()) {
        RTK_LOGE("Radio Initialize Failed");
        return nullptr;
    }
    return m_radio;
}

int CKorvanRTK::initRadioOut() {
    CRtkCfg& cfg = *m_rtkCfg;
    const int fec = cfg.RADIO_FEC;
    const int channel = cfg.RADIO_BCHAN;
    const int power = cfg.RADIO_BPOWER;
    const int protocol = cfg.RADIO_BPROT;
    const int compat = cfg.RADIO_SATELOPT;
    const int airBaud = cfg.RADIO_BBAUD;
    const double mhz = cfg.RADIO_BFREQ;
    int callSignOn = 0;
    cfg.GetCfg(kCallSignOn, callSignOn);
    const std::string callSign = cfg.GetCfg(kCallSignId);
    std::string device;
    int baud = 0;
    CRadio* radio = radioPortFor(device, baud);
    if (radio == nullptr) {
        return -1;
    }
    if (StartRadioPort(*radio, device, baud, this, kRoleTransmit) == nullptr) {
        return -1;
    }
    RTK_LOGD("Radio Set RXTX ok");
    radio->SetPower(power);
    RTK_LOGD("Radio Set power ok");
    radio->SetProtocol(protocol);
    radio->SetFEC(fec);
    radio->SetCompat(compat);
    channel == kFreeFrequencyChannel ? radio->SetTxFreq(mhz) : radio->SetChannel(channel);
    radio->SetAirBaud(airBaud);
    if (callSignOn != 0 && !callSign.empty()) {
        radio->SetCallSign(true, callSign.c_str(), static_cast<unsigned>(callSignOn));
    } else {
        radio->SetCallSign(false, nullptr, 0);
    }
    radio->SetDataMode();
    radio->LogDump(m_logDump != 0 && m_dumpRadio != 0, "");
    // Without an air rate (a modem that refused or ignored it) the paced
    // output may send nothing: the queue would only overflow.
    if (radio->MaxSpeed() <= 0) {
        RTK_LOGE("Radio has no air rate, transmitter not started.");
        return -1;
    }
    radio->StartTransmit();
    RTK_LOGI("Radio initialized as tx with uart port: %s.", device.c_str());
    return 0;
}

int CKorvanRTK::initRadioIn() {
    CRtkCfg& cfg = *m_rtkCfg;
    const int fec = cfg.RADIO_FEC;
    const int channel = cfg.RADIO_RCHAN;
    const int protocol = cfg.RADIO_RPROT;
    const int compat = cfg.RADIO_SATELOPT;
    const int airBaud = cfg.RADIO_RBAUD;
    const double mhz = cfg.RADIO_RFREQ;
    std::string device;
    int baud = 0;
    CRadio* radio = radioPortFor(device, baud);
    if (radio == nullptr) {
        return -1;
    }
    CUart* port = StartRadioPort(*radio, device, baud, this, kRoleReceive);
    if (port == nullptr) {
        return -1;
    }
    radio->SetProtocol(protocol);
    radio->SetFEC(fec);
    radio->SetCompat(compat);
    channel == kFreeFrequencyChannel ? radio->SetRxFreq(mhz) : radio->SetChannel(channel);
    radio->SetAirBaud(airBaud);
    radio->SetDataMode();
    radio->LogDump(m_logDump != 0 && m_dumpRadio != 0, "");
    // Received corrections reach the controller as radio messages.
    port->MsgParser(new CKvnsParser(DEVT_RADIO));
    port->SetAsync(IO_WAIT_READ, true);
    RTK_LOGI("Radio initialized as rx with uart port: %s.", device.c_str());
    return 0;
}

std::shared_ptr<CModemAdapter> CKorvanRTK::modemAdapter() {
    if (auto modem = m_modem.load()) {
        return modem;
    }
    auto modem = m_factory->CreateModem();
    m_modem.store(modem);
    return modem;
}

int CKorvanRTK::initModem() {
    modemAdapter();
    const int modemOn = m_rtkCfg->MODEM_ON;
    RTK_LOGD("modem_on: %d", modemOn);
    if (modemOn == 1) {
        sendModemCmdMsg(CELL_CMD_OPEN);
    } else if (modemOn == 0) {
        sendModemCmdMsg(CELL_CMD_CLOSE);
    }
    return 0;
}

void CKorvanRTK::openModem() {
    const auto modem = modemAdapter();
    CRtkCfg& cfg = *m_rtkCfg;
    ModemInitData init;
    init.cfun = 1;
    init.apn = cfg.GetCfg("CELL_APN");
    init.usr = cfg.GetCfg("CELL_USR");
    init.pswd = cfg.GetCfg("CELL_PWD");
    init.dataCall = !init.apn.empty() || m_modemCfgPending;
    if (modem) {
        modem->Switch(init);
    }
    m_modemCfgPending = false;
    cfg.PutCfg("MODEM_ON", 1);
    cfg.UpdateCache();
    cfg.Flush();
}

void CKorvanRTK::closeModem() {
    if (const auto modem = m_modem.load()) {
        modem->Switch(ModemInitData{});
    }
}

int CKorvanRTK::sendModemCmdMsg(int subId) {
    return SendMsg(std::make_shared<CCmdMsg>(CMD_CELL, subId, nullptr, 0, DEVT_WIFI, 0));
}
