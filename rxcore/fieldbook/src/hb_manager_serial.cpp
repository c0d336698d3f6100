// The serial field-book client: registered under 9999 while the port is in
// field-book mode, kept when its port closes, reopened by Open. Each session
// of the port is a connection of its own, from its opening, or from a
// failed write's end of the last, to its close or its own failed writes: its
// login ends with it, while the lines it sent keep it and run as it; the
// next session starts afresh, not logged in.
#include "callback_gate.h"
#include "fieldbook/hb_manager.h"
#include "fieldbook/hb_serial.h"
#include "iobase/kvns_parser.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"

namespace {

constexpr int kFlushBoth = 3;

}  // namespace

void CHbManager::CreateSerialClient(const std::string& device, unsigned int baud) {
    if (Registered(CONNID_HB_SERIAL)) {
        RTK_LOGE("HbClient serial has been create!");
        return;
    }
    RTK_LOGI("create serial HbClient");
    _serialForwarding = false;
    const std::shared_ptr<CHbSerial> port = CHbSerial::create(device);
    port->SetSpeed(static_cast<int>(baud));
    port->Open();  // a port that cannot be opened stays registered, closed
    port->SetDevt(DEVT_BLUE);
    port->SetConnId(CONNID_HB_SERIAL);
    port->SetName(GenClientName(khb::HB_SERVER_SERIAL));
    port->MsgParser(new CKvnsParser(DEVT_BLUE));
    port->MsgRouter(_router);
    port->Flush(kFlushBoth);
    AddSerialSession(std::make_shared<CHbClientAdapter>(port, "serial", khb::HB_SERVER_SERIAL));
    PostEvent(BT_CMD_CONNECTED, nullptr, -1);
    port->SetAsync(IO_WAIT_READ, true);
}

void CHbManager::AddSerialSession(const ClientPtr& session) {
    session->SetCloseCallbackFunc(
        [gate = _gate, this](int id, khb::eCloseRet /*reason*/) { gate->Run([&] { OnSerialClosed(id); }); });
    AddClient(session);
}

void CHbManager::EndSerialSession(const ClientPtr& session) {
    if (session->Ended() || Registered(CONNID_HB_SERIAL) != session) {
        return;
    }
    session->End();
    TellEnded(*session);
    const ClientPtr next = session->NextSession();
    session->ReleaseChannel();  // the next session's now
    next->SetReading(true);
    AddSerialSession(next);
}

void CHbManager::OnSerialClosed(int connId) {
    _serialForwarding = false;
    if (const ClientPtr session = Registered(CONNID_HB_SERIAL)) {
        if (const size_t unread = session->UnreadAtClose(); unread > 0) {
            RTK_LOGW("HbClient[%d] closed with %zu bytes it sent unread: they are lost", connId, unread);
        }
        EndSerialSession(session);
    }
    PostEvent(BT_CMD_DISCONNECTED, nullptr, connId);
}

void CHbManager::DestroySerialClient() {
    RTK_LOGI("destroy serial HbClient[%d]", khb::HB_SERVER_SERIAL);
    _serialForwarding = false;
    ClientVec serials;
    GetClientsInServer(khb::HB_SERVER_SERIAL, serials);
    for (const ClientPtr& serial : serials) {
        serial->Close();
        RemoveClient(serial->ChanId());
    }
}

void CHbManager::SetSerialTransform(bool on) {
    // The line of a session that has ended switches nothing of the next.
    const ClientPtr serial = FindClient(CONNID_HB_SERIAL);
    if (!serial || serial->Ended()) {
        return;
    }
    _serialForwarding = on;
    if (!on) {
        serial->SetAuth(false);
    }
}

// Writes to the cable fail: its session ends there, and what the cable
// sends from now on is a new session's, not logged in.
void CHbManager::StopSerialForwarding(const ClientPtr& serial) {
    _serialForwarding = false;
    EndSerialSession(serial);
}
