#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

// A TCP listener on 127.0.0.1 and a port of the kernel's choice that accepts
// only when asked: connections wait in its queue meanwhile, and the bytes
// sent to them stay in the kernel (a peer that never reads).
class LoopbackListener {
public:
    // A socket that listens already, made elsewhere (in a sandbox's
    // namespace, say): the listener takes it over.
    struct Listening {
        int fd;
    };

    explicit LoopbackListener(int backlog = 8);
    explicit LoopbackListener(Listening listening);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    int fd() const { return fd_; }
    // The next queued connection, waiting up to the time-out; -1 when none
    // came. The caller owns the descriptor.
    int Accept(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    int fd_ = -1;
    int port_ = -1;
};

// What a ScriptedCaster answers.
struct CasterScript {
    std::string reply{};   // empty: never answers
    std::string behind{};  // written behind the reply, in the same write
    bool closeAfterReply = false;
};

// A caster (or any request/answer TCP server) played from a script on
// 127.0.0.1. It records every byte that arrives, of all connections in
// arrival order, and answers each connection once the first request header
// on it is complete (ends with an empty line): the scripted reply and the
// bytes behind it in one write, then optionally closes. Send pushes more
// bytes to the newest connection. Serves any number of connections, one
// after another or at once, on its own thread.
class ScriptedCaster {
public:
    explicit ScriptedCaster(CasterScript script = {});
    // The same on a listening socket made elsewhere.
    ScriptedCaster(CasterScript script, LoopbackListener::Listening listening);
    ~ScriptedCaster();
    ScriptedCaster(const ScriptedCaster&) = delete;
    ScriptedCaster& operator=(const ScriptedCaster&) = delete;

    int port() const { return listener_.port(); }
    // Everything received so far.
    std::string Received() const;
    // Connections accepted, and connections ended (by either side), so far.
    int Accepted() const;
    int Ended() const;
    // Each waits until its condition holds; false when the time-out passes
    // first.
    bool WaitForReceived(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool WaitForAccepted(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool WaitForEnded(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Writes the bytes to the newest open connection in one write; false
    // when there is none or the write failed.
    bool Send(const std::string& bytes);
    // Ends the newest open connection.
    void Hangup();

private:
    struct Connection {
        int fd;
        std::string header;  // bytes up to the answer
        bool answered;
    };

    void Run();
    // Reads what arrived on connection `index` and answers it when due.
    void Serve(size_t index);
    void End(size_t index);
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

    const CasterScript script_;
    LoopbackListener listener_;
    int wake_ = -1;  // eventfd that ends the thread's wait
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Connection> connections_;
    std::string received_;
    int accepted_ = 0;
    int ended_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace testkit
