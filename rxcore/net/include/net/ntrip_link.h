#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "iobase/base_io.h"

// Link states of the NTRIP client and server (and of the raw links built on
// them).
enum NtripStatT {
    NTRIP_STAT_CLOSED = 0,
    NTRIP_STAT_CASTER_SET = 1,  // parameters set
    NTRIP_STAT_ADDR_READY = 2,  // the address is dotted or resolved
    NTRIP_STAT_IO_OPEN = 3,     // socket open, connect pending
    NTRIP_STAT_CONNECTING = 4,  // connected, stream not started
    NTRIP_STAT_STREAMING = 5,   // request accepted, or raw stream started
};

// Time limits of the links' exchanges on their channel, in microseconds per
// wait of a transfer (the unit of the channels' timed reads and writes);
// tests shorten them.
struct NtripTimeouts {
    unsigned long greetingWriteUs = 2000000;
    unsigned long requestWriteUs = 2000000;  // GET of the client, SOURCE of the server
    unsigned long replyReadUs = 2000000;
    unsigned long tableWriteUs = 5000000;
    unsigned long tableReadUs = 5000000;
    // The whole source table, a bound on the whole exchange rather than on
    // one wait: a caster that keeps sending is cut off once it has passed.
    unsigned long tableTotalUs = 30000000;
    unsigned long dataWriteUs = 1000000;  // GGA uploads, pushes, corrections
};

// What the NTRIP client and server share: the owned channel, the link state,
// the caster's address, and the link mutex that serialises every use of the
// channel among the owner's threads (command thread, supervision step, data
// workers). Callers hold `mutex` around every operation but State.
//
// The mutex is never held while the link waits for its peer to answer: an
// exchange (a stream start's request and reply, a source-table fetch) takes
// the channel under the mutex (BeginExchange), talks to the peer without it,
// and comes back under it to settle (EndExchange). So a GGA upload, a push
// or a close on another thread never waits for a slow caster's answer: a
// write finds the link not streaming and returns at once, a close ends the
// exchange's wait (the channel's socket is shut down under it). Only the
// streaming writes hold the mutex across their time-outs.
class NtripLink {
public:
    // How a connect went; the state follows it (0, 3 pending, 4 connected).
    enum class Connected { kNoChannel, kNoAddress, kOpenFailed, kAtOnce, kPending, kFailed };

    NtripLink() = default;
    ~NtripLink();
    NtripLink(const NtripLink&) = delete;
    NtripLink& operator=(const NtripLink&) = delete;

    // Closes and deletes the channel installed before; takes ownership.
    void SetDataIo(CBaseIo* io);
    // Stores the caster and forgets a resolved address; state 1.
    void SetCaster(const std::string& address, unsigned short port);
    // 0 and state 2 when the caster address is dotted (normalised) or
    // empty; -1 for a host name, which the caller has resolved.
    int Prepare();
    // The caster's dotted address; state 2.
    void DnsResolve(const std::string& address);
    const std::string& CasterAddress() const { return _casterAddress; }
    unsigned short Port() const { return _port; }

    int State() const { return _state; }
    void SetState(int state) { _state = state; }

    CBaseIo* Channel() const { return _channel.get(); }
    bool Exchanging() const { return _exchanging; }
    // The channel for an exchange, kept alive by the caller until it ends,
    // or null while another exchange runs (or without a channel).
    std::shared_ptr<CBaseIo> BeginExchange();
    // Ends the exchange: true when the link is still on the connection it
    // began on, neither closed nor connected again nor given another
    // channel meanwhile.
    bool EndExchange();
    // Connected for a TCP channel, open for any other; false without one.
    bool ChannelConnected() const;
    // Whether `origin` is the channel's connection now (CBaseIo::Origin,
    // which each socket of a TCP channel renews): false without a channel,
    // and for an event of an earlier socket or of another channel.
    bool OnConnection(uint64_t origin) const { return _channel && origin != 0 && _channel->Origin() == origin; }
    // Closes the channel when one is installed and open.
    void CloseChannel();
    // Clears the wait mask, so the monitor neither reads nor reports
    // writability.
    void StopWatching();
    // Closes the channel when open, opens it, binds it to `iface` (when
    // given) and starts a non-blocking connect to the resolved address, else
    // the configured one.
    Connected Connect(const std::string& iface, unsigned short localPort);
    // TimedWrite on the channel; a result below 1 closes the channel and
    // sets state 0. -1 without a channel.
    int WriteOrClose(const char* data, int length, unsigned long timeoutUs);

    std::mutex mutex;

private:
    std::shared_ptr<CBaseIo> _channel;
    // Counts closes, connects and channel changes: an exchange settles only
    // on the connection it began on.
    unsigned _connection = 0;
    unsigned _exchangeConnection = 0;
    bool _exchanging = false;
    std::atomic<int> _state{NTRIP_STAT_CLOSED};
    std::string _casterAddress;
    std::string _resolvedAddress;
    unsigned short _port = 0;
};
