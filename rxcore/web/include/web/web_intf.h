#pragma once

#include <array>
#include <mutex>

#include "iobase/base_io.h"
#include "web/web_records.h"

// The channel to the web application: its descriptor is the server socket
// of the web datagram link, so the event-monitor thread reads each datagram
// the web application sends and hands it whole to the router as one
// CMD_WEB command (sub id 0, destination DEVT_WEB, source 0). The Update
// operations answer with record datagrams, or publish the satellite record
// in the shared block. Open attaches to the shared block, Close and
// destruction detach.
//
// A process-wide object created by the first GetWebIntf; the controller
// opens, names and routes it. Creation, Open, Close and destruction are
// serialised by one class-wide mutex; the Update operations take no lock
// (each message is one datagram).
class CWebIntf : public CBaseIo {
public:
    static CWebIntf* GetWebIntf();
    ~CWebIntf() override;

    // Attaches to the shared block and binds the server socket; 0 in every
    // case (a failed bind leaves the channel closed). An open channel stays
    // as it is.
    int Open() override;
    // Closes the socket (removing its file) and detaches; 0.
    int Close() override;
    // One datagram in or out.
    int Read(char* buffer, int length) override;
    int Write(const char* data, int length) override;

    // A read event reads one datagram (at most 8,192 bytes) into Dispatch
    // and returns its size; a close or exception event closes the channel.
    int EventCB(IoEvent event) override;
    // Hands the datagram to the router as one CMD_WEB command; -1 for no
    // bytes, else 0 (also without router, when it is dropped).
    int Dispatch(const char* data, int length) override;

    // Each returns the result of the datagram send (or of the shared block
    // update for UpdateSvInfo).
    int UpdateDevInfo(const devinfo_tag& info);
    int UpdateENetConfig(const enetcfg_tag& config);  // sends nothing; 0
    int UpdateBtConfig(const btconfig_tag& config);
    int UpdateWifiConfig(const wificfg_tag& config);
    int UpdateSrecdConfig(const srecdcfg_tag& config);
    int UpdateNtripCastConfig(const ntripcastcfg_tag& config);
    int UpdateSvInfo(const svinfo_tag& info);
    int UpdateDevcfg(const devcfg_tag* config);

private:
    CWebIntf();
    void CloseLocked();

    static std::mutex _webmut;
    static CWebIntf* intf;

    std::array<char, 8192> _readBuffer{};  // EventCB only
};
