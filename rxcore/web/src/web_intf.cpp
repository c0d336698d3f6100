/*
 * Runs the receiver's side of the web link as a single I/O object. Opening sets up the shared
 * block and takes the message socket as the handle; a read event then fetches a message into
 * _readBuffer, and Dispatch passes it to the router as CMD_WEB. In the other direction the Update
 * methods hand records to the rtkmsg and webapi functions. _webmut guards the instance pointer,
 * opening and closing, but not reading, writing or updates.
 */
#include "web/web_intf.h"

#include <memory>

#include "iobase/cmd_msg.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "web/rtkmsg.h"
#include "web/webapi.h"

std::mutex CWebIntf::_webmut;
CWebIntf* CWebIntf::intf = nullptr;

CWebIntf::CWebIntf() : CBaseIo(IO_TYPE_WEB, 0, false) { _path = "webintf"; }

CWebIntf::~CWebIntf() {
    RemoveFromIoList();
    const std::lock_guard lock(_webmut);
    // Close would lock _webmut a second time, which a std::mutex does not allow, so the unlocked
    // part is called directly.
    CloseLocked();
    // Clearing the pointer lets a later GetWebIntf create a new object instead of returning a
    // deleted one.
    if (intf == this) {
        intf = nullptr;
    }
}

CWebIntf* CWebIntf::GetWebIntf() {
    const std::lock_guard lock(_webmut);
    if (!intf) {
        intf = new CWebIntf();
    }
    return intf;
}

int CWebIntf::Open() {
    const std::lock_guard lock(_webmut);
    if (IsOpen()) {
        return 0;
    }
    webapi_init();
    SetHandle(rtkmsg_srv_init());
    return 0;
}

int CWebIntf::Close() {
    const std::lock_guard lock(_webmut);
    CloseLocked();
    return 0;
}

// The monitor stops watching the descriptor before it is closed.
void CWebIntf::CloseLocked() {
    TakeHandle();
    rtkmsg_srv_close();
    webapi_destroy();
}

int CWebIntf::Read(char* buffer, int length) { return rtkmsg_srv_recv(buffer, length); }

int CWebIntf::Write(const char* data, int length) { return rtkmsg_srv_send(data, length); }

// Close takes _webmut, so this must not be called with that mutex held.
int CWebIntf::EventCB(IoEvent event) {
    if (event == IO_EVENT_CLOSE || event == IO_EVENT_EXCEPT) {
        RTK_LOGE("Recieve Bad Event %d, close IO...", event);
        Close();
        return 0;
    }
    if (event != IO_EVENT_READ) {
        return 0;
    }
    // Zeroing first keeps the tail of a longer earlier message from following a shorter new one.
    _readBuffer.fill('\0');
    const int count = rtkmsg_srv_recv(_readBuffer.data(), static_cast<int>(_readBuffer.size()));
    Dispatch(_readBuffer.data(), count);
    return count;
}

int CWebIntf::Dispatch(const char* data, int length) {
    // A receive that timed out arrives here as -1 and stops before a message is built.
    if (!data || length < 1) {
        return -1;
    }
    CRouter* router = MsgRouter();
    if (!router) {
        return 0;
    }
    router->SendMsg(std::make_shared<CCmdMsg>(CMD_WEB, 0, data, length, DEVT_WEB, 0));
    return 0;
}

int CWebIntf::UpdateDevInfo(const devinfo_tag& info) { return rtkmsg_update_devinfo(&info); }

int CWebIntf::UpdateENetConfig(const enetcfg_tag& /*config*/) { return 0; }

int CWebIntf::UpdateBtConfig(const btconfig_tag& config) { return rtkmsg_update_btinfo(&config); }

int CWebIntf::UpdateWifiConfig(const wificfg_tag& config) { return rtkmsg_update_wifiinfo(&config); }

int CWebIntf::UpdateSrecdConfig(const srecdcfg_tag& config) { return rtkmsg_update_srecdcfg(&config); }

int CWebIntf::UpdateNtripCastConfig(const ntripcastcfg_tag& config) { return rtkmsg_update_ntripcastcfg(&config); }

int CWebIntf::UpdateSvInfo(const svinfo_tag& info) { return webapi_update(WEBAPI_SVINFO, &info, sizeof info); }

int CWebIntf::UpdateDevcfg(const devcfg_tag* config) { return rtkmsg_update_devcfg(config); }
