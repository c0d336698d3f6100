#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/ntrip_link.h"

// The rover's NTRIP 1.0 client: logs in to a caster's mount point, uploads
// the rover's GGA sentences and keeps the correction stream, which the
// channel's own parser and router carry to the controller. With the NTRIP
// flag off it is a raw link (rover TCP or UDP link, TCP push of the
// receiver's output); with a channel of its own (connection id 9) it fetches
// a caster's source table.
//
// The controller drives it: SetNtripCaster, Prepare (or DnsResolve),
// Connect, then StartStream at once or on the channel's NET_CMD_CONNECTED;
// GGA sentences and pushes from its data workers. With the GGA flag on, the
// stream waits for a GGA with a fix before the request is sent.
//
// Credentials are checked before any request is built: a mount point, user
// name or password that may not be sent closes the link (state 0) with an
// error line naming the field, and nothing goes on the wire. Log lines show
// the Authorization header as "Basic ***".
//
// Every operation may be called from any of the controller's threads; the
// link mutex serialises them, and is never held while the caster is awaited
// (see NtripLink): a stream start or a source-table fetch keeps no GGA
// upload, push or close waiting. One exchange with the caster runs at a time:
// a start or fetch asked for meanwhile returns -1 at once. The channel's
// events run on the monitor thread and never touch this class.
//
// A start that a GGA or a push finds due (state 4) runs on the caller's
// thread unless a hand-off is set: the controller sets one, so that the
// thread that carries the board's stream never waits for a caster.
class CNtripClient {
public:
    explicit CNtripClient(const NtripTimeouts& timeouts = {});
    virtual ~CNtripClient() = default;
    CNtripClient(const CNtripClient&) = delete;
    CNtripClient& operator=(const CNtripClient&) = delete;

    // Closes and deletes the channel installed before; takes ownership.
    void SetDataIo(CBaseIo* io);
    // Interface (or dotted address) and port the channel binds to before
    // connecting, as the NTRIP server's does; an empty interface binds
    // nothing, and a failed bind does not stop the connect.
    void SetLocalIface(const std::string& iface, unsigned short port);
    // Stores the caster, forgets a resolved address; state 1.
    void SetNtripCaster(const std::string& addr, unsigned short port, const std::string& mount, const std::string& user,
                        const std::string& password, bool sendGga, bool ntrip);
    // 0 and state 2 for a dotted or empty caster address; -1 for a host
    // name (state 1 until DnsResolve).
    int Prepare();
    // The resolved dotted address; state 2; 0.
    int DnsResolve(std::string& addr);
    // The configured (not the resolved) caster address and the port; 0.
    int GetPeerAddr(std::string& addr, unsigned short& port);

    // Opens the channel and starts a non-blocking connect: 0 connected at
    // once (state 4), -1 pending (state 3) or failed (state 0).
    int Connect();
    // Starts the stream on a connected channel: 0 with state 5; -1 while
    // waiting for a fixed GGA or after a request without answer (state 4), or
    // on failure (channel closed, state 0).
    int StartStream();
    // Fetches the caster's whole source-table reply, header lines included,
    // until the caster closes or falls silent: 0, or -1 without a connected
    // NTRIP link or when the request cannot be written. A reply that grows
    // past kMaxSourceTable bytes, or still comes when the time for the whole
    // table (tableTotalUs) has passed, closes the link (state 0): -1 and an
    // empty table.
    int RequestSrcTbl(std::string& table);
    // Closes a channel that is open, connects again and fetches the table
    // when the connect completed at once; 0 without a channel.
    int ResetSrcTbl(std::string& table);

    // Keeps the sentence as the last GGA, starts a stream waiting for it (or
    // hands the start off) and, while streaming with the GGA flag on, uploads
    // it: the write result, or -1 when nothing was written. A failed upload
    // closes the link.
    int UpdateNmeaGGA(const std::string& gga);
    // Writes the bytes while streaming, starting a stream that waits first
    // (or handing the start off): the write result, or -1 when nothing was
    // written. A failed write closes the link.
    int PushData(const char* data, int len);
    // Where a start that a GGA or a push finds due goes: `start` is called
    // (on the caller's thread, to hand the start to another, which calls
    // StartWaiting) in its place. Empty: the start runs on the caller's
    // thread.
    void SetStartHandOff(std::function<void()> start);
    // The start a GGA or a push found due, on the thread it was handed to:
    // starts a stream that still waits (state 4) and, once it streams,
    // uploads the last GGA with the GGA flag on, before any later one. The
    // start's result; -1 when no stream waits.
    int StartWaiting();

    // Closes a channel that is open, connects again and starts the stream
    // when the connect completed at once; 0 without a channel, else the
    // result of the last step.
    int Reset();
    // Stops watching and closes the channel; state 0 (nothing without a
    // channel).
    int Close();
    // Closes the channel and stops watching it; state 0. Returns 0.
    int Disconnect();
    int GetStat() const { return _link.State(); }
    // Whether a connection event with this origin is of the link's current
    // connection (NtripLink::OnConnection): one of a socket the link has
    // closed or replaced since must not act on it.
    bool OnConnection(uint64_t origin);
    bool IsDataIoConnect();

    // Records the traffic dump switch; applied at once when switching off or
    // while connected, else at the next stream start. Each stream start with
    // the switch on dumps into a new file "NTRIP_<YYYYMMDD-hhmmss>.bin" of
    // the run's NTRIP dump directory. The name is not used.
    void LogDump(bool on, std::string name);
    // The greeting, written first at each stream start: the bytes of a hex
    // text (at most 128).
    void SetOnData(std::string hex);

    // A real table is tens of KiB.
    static constexpr size_t kMaxSourceTable = 4 << 20;

private:
    static constexpr int kGreetingSize = 128;

    // A stream start's talk with the caster, which runs without the link
    // mutex: what goes out, and how it went.
    struct StartTalk {
        enum class Outcome { kGreetingFailed, kGreeted, kRequestFailed, kNoReply, kReplied };
        std::shared_ptr<CBaseIo> channel;
        std::string greeting;
        std::string request;  // empty on a raw link
        std::string shown;    // the request as the log shows it
        // StartWaiting's: only while the stream waits, and the last GGA
        // uploaded once it streams.
        bool waiting = false;
        Outcome outcome = Outcome::kNoReply;
        std::string reply;
    };

    // Stops watching and closes the channel, state 0; false without one.
    bool CloseForReconnect();
    // StartStream, or with `waiting` StartWaiting.
    int Start(bool waiting);
    // The steps of a start: under the link mutex, its result when it ends
    // there, else nothing and the talk prepared; the talk; the settling under
    // the mutex again.
    std::optional<int> PrepareStartLocked(StartTalk& talk);
    void Talk(StartTalk& talk) const;
    int SettleStartLocked(const StartTalk& talk);
    int RefuseLocked(const char* field);
    int AcceptLocked(std::string_view reply, bool waiting);
    int StreamLocked();
    // Reads the source-table reply into the table: the limit it outgrew
    // ("size", "time"), when it did.
    const char* ReadTable(CBaseIo& channel, std::string& table) const;
    bool HasFixedGga() const;
    void ApplyDumpLocked(bool on);
    // A start a GGA or a push found due: run here (true) or handed off.
    bool RunDueStart();
    // Writes while streaming: a GGA upload (only with the GGA flag on) or a
    // push.
    int WriteStreaming(const char* data, int len, bool gga);
    int WriteStreamingLocked(const char* data, int len, bool gga);

    const NtripTimeouts _timeouts;
    NtripLink _link;
    bool _sendGga = false;
    bool _ntrip = true;
    bool _dump = false;
    std::string _localIface;
    unsigned short _localPort = 0;
    std::string _mount;
    std::string _user;
    std::string _password;
    std::string _lastGga;
    std::function<void()> _startHandOff;
    char _greeting[kGreetingSize] = {};
    int _greetingLength = 0;
};
