#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/tcp_peers.h"

namespace testkit {

// How a SlowHttpServer answers one path: after a delay before the head (a
// server that answers late), with its body a byte at a time and a gap
// between (a download held by a slow link), or at once.
struct SlowHttpFile {
    std::string body;
    std::chrono::milliseconds answerAfter{0};
    std::chrono::milliseconds byteGap{0};
};

// An HTTP/1.1 server of a few files that answers as slowly as each file
// says, one connection at a time, on its own thread, from a listener given
// to it (one in a sandbox's namespace, say). A path it does not have gets
// 404. Every answer has its length and closes the connection.
class SlowHttpServer {
public:
    explicit SlowHttpServer(LoopbackListener::Listening listening);
    ~SlowHttpServer();
    SlowHttpServer(const SlowHttpServer&) = delete;
    SlowHttpServer& operator=(const SlowHttpServer&) = delete;

    int port() const { return listener_.port(); }
    // Serves the path (absolute, "/fw/version.txt") as the file says from
    // the next request on.
    void Serve(const std::string& path, SlowHttpFile file);
    // The paths requested so far, in order.
    std::vector<std::string> Requested() const;
    // Waits until the path has been answered whole as many times; false
    // when the time-out passed first.
    bool WaitForServed(const std::string& path, int times, std::chrono::milliseconds timeout) const;

private:
    void Run();
    void Answer(int fd);
    // Sleeps unless the server stops meanwhile: false when it stops.
    bool Pause(std::chrono::milliseconds pause);
    // The request head of the connection; empty when none came whole.
    std::string ReadHead(int fd);

    LoopbackListener listener_;
    int wake_ = -1;  // eventfd that ends the thread's waits
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, SlowHttpFile> files_;
    std::vector<std::string> requested_;
    std::map<std::string, int> served_;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest stands
};

}  // namespace testkit
