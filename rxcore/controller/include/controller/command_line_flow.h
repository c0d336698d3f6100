#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

class CCmdMsg;

// The connections' command lines on their way into the command thread's
// queue. A connection has at most its share of lines waiting there; the
// lines it sends beyond are held here, in order, while it is read on, so
// that what it sends beside them (corrections on their way to the board)
// goes on at once. Whenever the command thread takes an entry the held lines
// move on, each connection's within its share: no connection's backlog
// stands in the queue before another's lines.
//
// What a connection holds is bounded in memory. Past the bound it is not
// read (its socket buffer and then its sender wait) until it holds less
// than half the bound; the cable, whose sender no stop of reading makes
// wait, is read on instead, and each line past the bound is held as its
// refusal, answered in its turn (kRefusedLine), up to twice the bound, past
// which it is not read either. A connection that has closed has its held
// lines dropped: there is no one to answer.
//
// Everything is kept by the connection itself, its id and its origin
// (CMsg::Origin), so a connection that draws the id of one that closed
// finds nothing of it.
//
// Not locked: used under the lock of the queue it feeds.
class CCommandLineFlow {
public:
    using Line = std::shared_ptr<CCmdMsg>;
    using Queue = std::deque<Line>;

    // The sub id of a CMD_TEXT entry that holds a refused line's keyword
    // and first field, to be answered NG.
    static constexpr int kRefusedLine = 1;
    // What a held line costs beside its text: the message, its record and
    // their allocations.
    static constexpr size_t kLineOverhead = 160;

    struct Connection {
        int client;  // the connection id, which another connection may draw again
        uint64_t origin;
        auto operator<=>(const Connection&) const = default;
    };
    static Connection ConnectionOf(const CCmdMsg& line);

    struct Limits {
        size_t share;      // lines waiting in the queue
        size_t heldBytes;  // memory of the lines held, after which the connection is not read
        bool readOn;       // past heldBytes its lines are refused and it is read on, up to twice that
    };

    enum class Placed {
        kQueued,
        kHeld,
        kHeldStopReading,  // held, and the connection holds too much: its reading stops now
    };

    // Queues the line while its connection has fewer lines waiting than its
    // share and none held; else holds it, or its refusal.
    Placed Place(Queue& queue, Line line, const Limits& limits);
    // Moves the connection's held lines into the queue while it has fewer
    // waiting than its share: true when its reading resumes now.
    bool MoveOn(Queue& queue, const Connection& connection, const Limits& limits);
    // Forgets the connection's held lines: true when its reading had
    // stopped.
    bool Drop(const Connection& connection);
    // The connections that hold lines.
    std::vector<Connection> Holding() const;
    size_t HeldBy(const Connection& connection) const;

private:
    struct Held {
        Queue lines;
        size_t bytes = 0;
        bool stopped = false;  // its reading stopped
    };

    static size_t Cost(const CCmdMsg& line);
    // The refusal of a line: its keyword and first field, for the answer.
    static Line Refusal(CCmdMsg& line);

    std::map<Connection, Held> _held;
};
