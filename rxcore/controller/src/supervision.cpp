// The supervision step the main thread runs once a second, and the
// stand-alone checks beside it (present, called by nothing).

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"
#include "net/ntrip_client.h"
#include "net/ntrip_server.h"
#include "radio/radio.h"

int CKorvanRTK::Process() {
    ++m_supervision.counter;
    return m_runStatus;
}

int CKorvanRTK::checkGnss() { RX_NOT_BUILT(-1); }

int CKorvanRTK::checkRadio() {
    ControllerLock lock(*this, "checkRadio");
    if (CRadio* radio = m_radio; radio != nullptr && !radio->IsOpen()) {
        radio->Reset();
    }
    return 0;
}

int CKorvanRTK::checkNtrip() {
    ControllerLock lock(*this, "checkNtrip");
    if (const auto client = m_ntripClient.load(); client && client->GetStat() == NTRIP_STAT_CLOSED) {
        client->Reset();
    }
    if (const auto server = m_ntripServer.load(); server && server->GetStat() == NTRIP_STAT_CLOSED) {
        server->Reset();
    }
    return 0;
}

// A channel's reset: closed and opened again.
int CKorvanRTK::checkInput() {
    ControllerLock lock(*this, "checkInput");
    if (const auto input = m_input.load(); input && !input->IsOpen()) {
        input->Close();
        input->Open();
    }
    return 0;
}

int CKorvanRTK::checkModem() { return 0; }
int CKorvanRTK::checkBtle() { return 0; }
int CKorvanRTK::checkModemStat() { return 0; }
int CKorvanRTK::checkSRecdStat() { return 0; }
int CKorvanRTK::checkNtripStat() { return 0; }
