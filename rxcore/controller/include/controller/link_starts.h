#pragma once

#include <memory>
#include <string>

#include "controller/slow_lane.h"

class CNtripClient;

// What a link start logs once it is done; an empty text logs nothing.
struct LinkStartWords {
    std::string connected;     // info, when the stream runs
    std::string notConnected;  // warn or error, when it does not
    bool warn = false;

    void Tell(bool streaming) const;
};

// The stream starts of the correction links on a thread of their own,
// "NetStart": a start writes a greeting, a request or a SOURCE line and may
// wait seconds for a caster's answer, and no thread that carries a stream
// (the Gnss worker uploading a rover's GGA, the Net worker restarting a link,
// the command thread handling a link's connection) waits for that. A start
// waits under its link's connection id, at most one per link, the newest in
// the older's place; it runs only while its link is still in the state it
// was asked for in (one closed or started meanwhile is left alone). Stop
// interrupts the start under way and drops the waiting ones.
class CLinkStarts {
public:
    using Words = LinkStartWords;

    // Starts the link's stream (StartStream) while it is in `fromState`.
    template <class Link>
    void Start(std::shared_ptr<Link> link, int connId, int fromState, Words words = {}) {
        _lane.Post(Key(connId), [link = std::move(link), fromState, words = std::move(words)] {
            if (link->GetStat() == fromState) {
                words.Tell(link->StartStream() >= 0);
            }
        });
    }
    // Closes, connects and starts the link again (Reset).
    template <class Link>
    void Reset(std::shared_ptr<Link> link, int connId) {
        _lane.Post(Key(connId), [link = std::move(link)] { link->Reset(); });
    }
    // The starts that the client's GGA sentences and pushes find due come
    // here (StartWaiting).
    void TakeDueStarts(const std::shared_ptr<CNtripClient>& client, int connId);

    void Stop() { _lane.Stop(); }
    bool Idle() const { return _lane.Idle(); }

private:
    static std::string Key(int connId) { return "link " + std::to_string(connId); }

    CSlowLane _lane{"NetStart"};
};
