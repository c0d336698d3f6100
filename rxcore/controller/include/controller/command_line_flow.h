#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <vector>

class CCmdMsg;

// The clients' command lines on their way into the command thread's queue.
// A client has at most its share of lines waiting there; the lines it sends
// beyond are held here, in order, and its reading stops, so that its socket
// buffer and then its sender wait: no line is lost, and no client's backlog
// stands in the queue before another's lines. Whenever the command thread
// takes an entry the held lines move on, each client's within its share; a
// client whose held lines have all moved on is read again. A client that has
// closed has its held lines dropped: there is no one to answer.
//
// Not locked: used under the lock of the queue it feeds.
class CCommandLineFlow {
public:
    using Line = std::shared_ptr<CCmdMsg>;
    using Queue = std::deque<Line>;

    enum class Placed {
        kQueued,
        kHeld,       // behind lines of the client held before
        kHeldFirst,  // the client's first line held: its reading stops now
    };

    // Queues the line while its client has fewer than `share` lines waiting
    // and none held; else holds it.
    Placed Place(Queue& queue, Line line, size_t share);
    // Moves the client's held lines into the queue while it has fewer than
    // `share` waiting: true once none is held (its reading resumes).
    bool MoveOn(Queue& queue, int client, size_t share);
    // Forgets the client's held lines.
    void Drop(int client);
    // The clients that hold lines.
    std::vector<int> Holding() const;
    size_t HeldBy(int client) const;

private:
    std::map<int, Queue> _held;
};
