#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CCmdMsg;
class CHbClientAdapter;

// The connections' command lines on their way into the command thread's
// queue. A connection has at most its share of lines waiting there; the
// lines it sends beyond are held here, in order, while it is read on, so
// that what it sends beside them (corrections on their way to the board)
// goes on at once. Whenever the command thread takes a line the held lines
// move on, each connection's within its share: no connection's backlog
// stands in the queue before another's lines.
//
// A line runs as the connection that sent it, closed since or not: while
// any of its lines waits, queued or held, the connection (its adapter,
// which keeps its login) is kept here, and the command thread keeps it
// while the line runs, so its id is not drawn again meanwhile. A closed
// connection's lines run on: their effect stands, only their answers have
// nowhere to go. The lines of a connection that has not logged in go with
// it at its close when none of them can still act (BeforeLogin): they
// would only be refused, or log in a connection that has nothing left to
// run. Those of one that has such a line left stay until it has run, and go
// then if the connection is still not logged in.
//
// What a connection holds is bounded in memory (the lines' text and
// kLineOverhead each). Its channel reads no more than the lines it can make
// may still hold (ReadRoom); once that is nothing it is not read (its socket
// buffer and then its sender wait) until it holds less than half its
// bound; the cable, whose sender no stop of reading makes wait, is read on
// instead, and each line past the bound is held as its refusal, answered
// in its turn (kRefusedLine), up to twice the bound, past which it is not
// read either. The connections that have closed keep, together, no more
// than what EndLimits allows for their kind, each counted with what its
// connection keeps in memory beside its lines (kKeptConnection); past it
// the lines a closing connection leaves go (End tells how many). So the
// connections kept stay far fewer than the ids their servers draw from.
//
// Everything is kept by the connection itself, its id and its origin
// (CMsg::Origin), so a connection that draws the id of one that closed
// finds nothing of it. A place and a take cost the same however long the
// queue is. Not locked: used under the lock of the queue it feeds.
class CCommandLineFlow {
public:
    using Line = std::shared_ptr<CCmdMsg>;
    using Queue = std::deque<Line>;
    // The connection a line came from; null for a receiver without
    // field-book links.
    using Sender = std::shared_ptr<CHbClientAdapter>;

    // The sub id of a CMD_TEXT entry that holds a refused line's keyword
    // and first field, to be answered NG.
    static constexpr int kRefusedLine = 1;
    // What a held line costs beside its text: the message, its record and
    // their allocations.
    static constexpr size_t kLineOverhead = 160;
    // What the bytes of one read can make: lines of at least kShortestLine
    // bytes of their own (a character and its line feed), and the one line
    // the stream parser carried over from earlier reads, of at most
    // kLongestLine (its buffer).
    static constexpr size_t kShortestLine = 2;
    static constexpr size_t kLongestLine = 8192;
    // What a closed connection kept for its lines holds in memory beside
    // them: its channel with its stream parser (whose buffer alone is
    // kLongestLine) and its login.
    static constexpr size_t kKeptConnection = size_t{16} << 10;

    // What a line may do for a connection that has not logged in.
    enum class BeforeLogin {
        kNothing,  // refused until the connection logs in
        kLogsIn,   // only logs it in, which lets its own lines behind run
        kActs,     // acts on its own (or logs in and holds lines to run)
    };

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
    // The limits of a connection as its kind and login give them now.
    using LimitsOf = std::function<Limits(const Sender&)>;

    enum class Placed {
        kQueued,
        kHeld,
        kHeldStopReading,  // held, and the connection may read nothing more: its reading stops now
    };

    // Queues the line while its connection has fewer lines waiting than its
    // share and none held; else holds it, or its refusal. `before`: what the
    // line may do before a login (CKorvanRTK::servedBeforeLogin).
    Placed Place(Queue& queue, Line line, const Sender& sender, const Limits& limits, BeforeLogin before);
    // The command thread took the line from the queue; its connection is
    // kept until the line has run (Ran).
    void Taken(const CCmdMsg& line);
    // The line has run. A closed connection that is still not logged in and
    // has no line left that may act leaves the rest now. The connection when
    // nothing of it is left here, to be let go outside the lock.
    Sender Ran(Queue& queue, const CCmdMsg& line, BeforeLogin before);
    // Moves every connection's held lines into the queue while it has fewer
    // waiting than its share: the connections whose reading resumes now.
    std::vector<Sender> MoveOn(Queue& queue, const LimitsOf& limitsOf);
    // How many bytes the connection's channel may read now: 0 while its
    // reading is stopped.
    size_t ReadRoom(const Connection& connection, const Limits& limits) const;

    // What closed connections may keep together: those logged in at their
    // close, and the others (lines of theirs that may act wait).
    struct EndLimits {
        size_t loggedIn;
        size_t others;
    };
    struct Ended {
        Sender released;          // to be let go outside the queue's lock
        size_t droppedLines = 0;  // lines that went past EndLimits
    };
    // The connection has closed: its lines stay, or go (see the class
    // comment); gone lines leave the queue too.
    Ended End(Queue& queue, const Connection& connection, const EndLimits& limits);

    size_t HeldBy(const Connection& connection) const;
    size_t HeldBytesOf(const Connection& connection) const;

private:
    // Whether, and as what, a closed connection's lines are kept.
    enum class Kept { kOpen, kLoggedIn, kOther };

    struct Waiting {
        Sender sender;
        size_t queued = 0;  // lines in the queue
        size_t queuedBytes = 0;
        Queue held;
        size_t heldBytes = 0;
        size_t running = 0;    // lines taken that have not run yet
        size_t acting = 0;     // lines waiting or running that act before a login
        size_t logins = 0;     // lines waiting or running that only log in
        bool stopped = false;  // its reading stopped
        Kept kept = Kept::kOpen;
    };
    using Entry = std::map<Connection, Waiting>::iterator;

    static size_t Cost(const CCmdMsg& line);
    // Counts a line that is placed, or has run (`step` -1), by what it may
    // do before a login.
    static void CountBeforeLogin(Waiting& waiting, BeforeLogin before, int step);
    // Whether a line of the connection waiting or running may still act
    // though the connection has not logged in and has gone.
    static bool MayStillAct(const Waiting& waiting);
    // The refusal of a line: its keyword and first field, for the answer.
    static Line Refusal(const CCmdMsg& line);
    // The bytes a connection holding `held` may read; 0 when the lines they
    // may make could pass its bound.
    static size_t RoomFor(size_t held, const Limits& limits);
    void Enqueue(Queue& queue, Waiting& waiting, Line line);
    // Takes all the connection's lines away, from the queue too: its sender
    // and how many lines went.
    Ended Forget(Queue& queue, Entry entry);
    // What a connection's lines cost, queued and held.
    static size_t BytesOf(const Waiting& waiting);
    // What the closed connections kept as `kept` hold together, their
    // connections included.
    size_t KeptBytes(Kept kept) const;

    std::map<Connection, Waiting> _waiting;
};
