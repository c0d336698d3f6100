#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "fieldbook/hb_types.h"
#include "iobase/rtk_types.h"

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
// nowhere to go. So at its close a connection keeps only the lines that
// can still have an effect (Effect, told by the caller for each line): a
// query, whose answer would go nowhere, leaves; so does a line that would
// be refused for want of a login (its connection has not logged in and no
// login with a right code stands before it), and a login with nothing
// behind it that needs it; of the lines that act whoever sends them and
// as every other line of their kind does (`repeats`), the closed
// connections keep one of each kind. A login that runs and leaves its
// connection still not logged in takes the lines behind it that needed it.
//
// What a connection holds is bounded in memory (the lines' text and
// kLineOverhead each). Its channel reads no more than the lines it can make
// may still hold (ReadRoom); once that is nothing it is not read (its socket
// buffer and then its sender waits) until it holds less than half its
// bound; the cable, whose sender no stop of reading makes wait, is read on
// instead, and each line past the bound is held as its refusal, answered
// in its turn (CMD_TEXT_BUSY), up to twice the bound, past which it is not
// read either. So no connection keeps more than MostKept at its close.
//
// The connections that have closed keep, together, no more than the pool of
// their kind allows (EndLimits), each counted with what it keeps in memory
// beside its lines (kKeptConnection: its channel and stream parser are let
// go at its close): those with the code (logged in at their close, holding
// a login with a right code, or the cable, which is physical access), and
// the others, so that no connection without the code takes the room of one
// with it. Past its pool a closing connection's lines go (End tells how
// many). Each pool fits one connection read to its bound, and holds far
// fewer connections than the ids their servers draw from. While a login of
// a connection with a right code, let in as it was read, waits to run, the
// connection keeps its slot of the server as if logged in: no newcomer
// closes the field book's connection, or its page, as it is read.
//
// A field book is the connections over Wi-Fi and Bluetooth that log in
// with one code (khb::FieldBook: the plain code anyone in range may
// compute, or the prefixed one of the system's own application; the cable
// is a field book of its own, which keeps no order with them). What a field
// book sends acts in the order it sent it, across its connections: a line
// that acts, of a connection logged in or holding a login with a right
// code, enters the queue only once no connection of its field book that
// began before it holds a line placed before it. Once the peer of such a
// connection has left (closed, reset, or its sending ended) all it sent
// came first: later lines wait until it has been read to its end and its
// lines have entered the queue. So a page written after a reconnect is
// never undone by the page before it. The later connection's login and the
// queries in front of its lines that act go on at once; while lines wait
// so, every connection with the code has the share of the logged-in field
// book, so that what they wait for drains at full speed. A connection never
// waits for lines of one that began after it.
//
// A connection whose peer has sent its last (closed, reset, or only its
// sending ended, as the kernel tells it before what it sent is read) has
// one line waiting in the queue: what it had queued beyond while its peer
// still sent goes back to its held lines, so that a newcomer's login waits
// for no more of its lines than that one and the one running.
//
// Another field book holds nothing the live one needs: the live field book
// is that of the first connection with the code whose peer still sends.
// What a departed field book (none of whose peers still sends) left that
// has not run, whose login came before the live one's, runs first, as it
// was sent first, but only within a bound: once a line of the live field
// book that acts has waited for it past kLeftLinesBound from the live
// connection's login, it is dropped, never run (TakeCuts tells each
// connection and how many lines; its connection, still open, is to be
// closed, what it has yet to send with it), so that nothing of it runs
// after the live field book's lines. The lines of other field books wait
// while any of the live one's hold lines back; of field books none of
// whose peers still sends, the one whose login came first goes first. So
// two pages never mix: one's lines act before the other's. Each wait that
// begins is told (TakeWaits), naming the connection whose lines go first.
//
// Everything is kept by the connection itself, its id and its origin
// (CMsg::Origin), so a connection that draws the id of one that closed
// finds nothing of it. A place costs the same however long the queue is
// (a line that keeps the order looks at the connections with lines); a
// take, a line run and a connection's end go over the connections with
// lines, a few times while a line waits for the order, and an end over the
// queue. Not locked: used under the lock of the queue it feeds.
class CCommandLineFlow {
public:
    using Line = std::shared_ptr<CCmdMsg>;
    using Queue = std::deque<Line>;
    // The connection a line came from; null for a receiver without
    // field-book links.
    using Sender = std::shared_ptr<CHbClientAdapter>;
    using Clock = std::chrono::steady_clock;
    // The time now; steady_clock's unless a test gives another.
    using Now = std::function<Clock::time_point()>;

    // How long a departed field book's lines that have not run may go
    // before the live field book's, from the live connection's login: an
    // honest page of 1000 saves runs within half of it.
    static constexpr std::chrono::seconds kLeftLinesBound{2};

    explicit CCommandLineFlow(Now now = {});

    // What a held line holds beside its text: the message and its shared
    // owner's block (some 130 bytes), the zero bytes behind its text, its
    // place in a queue and its record here (some 50), and the allocator's
    // own share of each allocation (glibc's headers and rounding: up to some
    // 60, most for the shortest lines).
    static constexpr size_t kLineOverhead = 256;
    // What the bytes of one read can make: lines of at least kShortestLine
    // bytes of their own (a character and its line feed), and the one line
    // the stream parser carried over from earlier reads, of at most
    // kLongestLine (its buffer).
    static constexpr size_t kShortestLine = 2;
    static constexpr size_t kLongestLine = 8192;
    // What a closed connection kept for its lines holds in memory beside
    // them, its channel and stream parser let go: its adapter with its
    // login, its records here and the manager's note of its id (some 2 KiB,
    // and the allocator's own share).
    static constexpr size_t kKeptConnection = size_t{3} << 10;

    // What a line can still do once its connection has gone.
    enum class Effect : uint8_t {
        kNone,      // nothing: it is only answered (a query, a refusal, an unknown keyword)
        kLogsIn,    // a login with a right code: lets the connection's lines behind it run
        kLoggedIn,  // acts once its connection has logged in
        kPage,      // a login with a right code and lines behind it that need it, in one text
        kActs,      // acts, logged in or not
    };
    struct LineEffect {
        Effect effect = Effect::kActs;
        // Not empty for a line that acts whoever sends it, as every other line
        // of its kind does: the kind, a text that outlives the flow.
        std::string_view repeats = {};
        // A login with a right code read while another field book held the
        // login: it is refused when it runs, and lets nothing run.
        bool loginRefused = false;
        // The field book a login with a right code in the line logs in as.
        khb::FieldBook book = khb::FieldBook::kNone;
    };

    struct Connection {
        int client;  // the connection id, which another connection may draw again
        uint64_t origin;
        // In the order the connections began (origins are drawn in order).
        auto operator<=>(const Connection& other) const {
            return std::tie(origin, client) <=> std::tie(other.origin, other.client);
        }
        bool operator==(const Connection&) const = default;
    };
    static Connection ConnectionOf(const CCmdMsg& line);

    struct Limits {
        size_t share;         // lines waiting in the queue
        size_t heldBytes;     // memory of the lines held, after which the connection is not read
        bool readOn;          // past heldBytes its lines are refused and it is read on, up to twice that
        size_t awaitedShare;  // the share of a connection with the code while lines wait for the order
    };
    // The limits of a connection as its kind and login give them now.
    using LimitsOf = std::function<Limits(const Sender&)>;
    // The most a connection of these limits keeps at its close, queued and
    // held: past its bound a connection read on holds only refusals, which
    // have no one left to answer then.
    static constexpr size_t MostKept(const Limits& limits) {
        return limits.heldBytes + (limits.share + 1) * (kLongestLine + kLineOverhead);
    }

    enum class Placed {
        kQueued,
        kHeld,
        kHeldStopReading,  // held, and the connection may read nothing more: its reading stops now
    };

    // Queues the line while its connection has fewer lines waiting than its
    // share and none held; else holds it, or its refusal. `effect`: what the
    // line can do once its connection has gone (CKorvanRTK::lineEffect).
    Placed Place(Queue& queue, Line line, const Sender& sender, const Limits& limits, LineEffect effect);
    // The command thread took the line from the queue; its connection is
    // kept until the line has run (Ran).
    void Taken(const CCmdMsg& line);
    // The effect, as it was placed, of the connection's line that the
    // command thread runs now; none when the flow keeps no record of it.
    std::optional<LineEffect> Running(const Connection& connection) const;
    struct RanLine {
        Sender released;              // the connection, when nothing of it is left here
        std::vector<Sender> resumed;  // connections whose reading resumes now
    };
    // The line has run. When it was a closed connection's login and left the
    // connection still not logged in, the lines behind it that needed it
    // leave now. The held lines move on (MoveOn). The connection when
    // nothing of it is left here, to be let go outside the lock.
    RanLine Ran(Queue& queue, const CCmdMsg& line, const LimitsOf& limitsOf);
    // Moves every connection's held lines into the queue while it has fewer
    // waiting than its share, each line that keeps the order of the field
    // books with the code once nothing before it stands in its way: the
    // connections whose reading resumes now.
    std::vector<Sender> MoveOn(Queue& queue, const LimitsOf& limitsOf);
    // How many bytes the connection's channel may read now: 0 while its
    // reading is stopped.
    size_t ReadRoom(const Connection& connection, const Limits& limits) const;

    // What closed connections may keep together, of each kind.
    struct Pool {
        size_t bytes;        // their lines and themselves (kKeptConnection each)
        size_t connections;  // how many
    };
    struct EndLimits {
        Pool withCode;  // logged in, or holding a login with a right code, or the cable
        Pool others;
    };
    struct Ended {
        Sender released;              // to be let go outside the queue's lock
        size_t droppedLines = 0;      // lines that went past the pool
        bool withCode = false;        // of a connection with the code
        std::vector<Sender> resumed;  // connections whose reading resumes now
    };
    // The connection has closed: the lines that can no longer act go, the
    // others stay within the pool of its kind, or go with it (see the class
    // comment); gone lines leave the queue too. The held lines move on
    // (MoveOn): what waited for this connection's may go now.
    Ended End(Queue& queue, const Connection& connection, const EndLimits& limits, const LimitsOf& limitsOf);

    // A connection whose lines that act began to wait for another's, which
    // go first.
    struct Wait {
        Sender waiting;
        Sender awaited;
    };
    // The waits that began since last asked, each connection's told once for
    // each connection it waits for.
    std::vector<Wait> TakeWaits();

    // A departed field book's connection whose lines that had not run were
    // dropped for the live field book's (see the class comment), or, with
    // its end, the lines read from it since, dropped as they came.
    struct Cut {
        Sender connection;  // to be closed outside the queue's lock while it is open
        Sender liveBook;    // the live connection whose lines went first; null for the lines read since
        size_t lines = 0;   // dropped now
    };
    // The connections cut since last asked.
    std::vector<Cut> TakeCuts();

    size_t HeldBy(const Connection& connection) const;
    size_t HeldBytesOf(const Connection& connection) const;
    // What the closed connections kept hold together, themselves included.
    size_t KeptBytes() const;

private:
    // Whether, and as what, a closed connection's lines are kept.
    enum class Kept { kOpen, kWithCode, kOther };

    // A line of a connection, waiting or running.
    struct Record {
        LineEffect line;
        uint64_t placed;              // the order in which the lines were placed
        bool keptForItsKind = false;  // the one line of its kind the closed connections keep
    };
    struct Waiting {
        Sender sender;
        bool ordered = false;  // of a field book over Wi-Fi or Bluetooth, whose lines keep the order
        size_t queued = 0;  // lines in the queue
        size_t queuedBytes = 0;
        Queue held;
        size_t heldBytes = 0;
        size_t running = 0;  // lines taken that have not run yet
        // Of its lines running, queued and held, in that order (the order
        // they were placed in).
        std::deque<Record> records;
        size_t logins = 0;  // of them, those that hold a login with a right code
        // The field book the first of them logs in as.
        khb::FieldBook book = khb::FieldBook::kNone;
        bool stopped = false;  // its reading stopped
        // Its peer has sent its last, as seen here (CHbClientAdapter::
        // SendsNoMore), or it has closed.
        bool departed = false;
        // Its lines that had not run were dropped for the live field book's:
        // the lines it still sends are dropped as they come.
        bool cut = false;
        size_t droppedSinceCut = 0;  // lines read since the cut, told with its end
        Kept kept = Kept::kOpen;
        uint64_t awaitedTold = 0;  // the origin of the connection its last wait told of
    };
    using Entry = std::map<Connection, Waiting>::iterator;

    static size_t Cost(const CCmdMsg& line);
    // Whether the line holds a login with a right code.
    static bool LogsIn(const Record& record);
    // Whether the connection is a field book's over Wi-Fi or Bluetooth with
    // the code: logged in, or holding a login with a right code.
    static bool WithTheCode(const Waiting& waiting);
    // The field book of a connection with the code.
    static khb::FieldBook BookOf(const Waiting& waiting);
    // Whether a line of this effect keeps the order of the field books with
    // the code: it acts, and its connection is one with the code.
    static bool KeepsTheOrder(const Waiting& waiting, Effect effect);
    // Whether the connection's peer has sent its last, or it has closed;
    // once seen, kept.
    static bool Departed(Waiting& waiting);
    // The connections with the code, in the order their lines go now: the
    // departed field books' whose first login came before the live
    // connection's login (the first connection whose peer still sends), by
    // their first login, then the live field book's, then the other field
    // books' by their first login; each field book's in the order their
    // logins came (CHbClientAdapter::LoginOrder).
    struct Order {
        std::vector<Waiting*> connections;
        size_t older = 0;                  // the first of them: departed field books' before the live one's
        const Waiting* live = nullptr;     // the live connection, if any
    };
    Order InOrder();
    // Drops the lines that have not run of the departed field books that
    // go before the live one once a line of the live field book that acts
    // has waited for them past the bound (see the class comment): whether
    // it did.
    bool CutOlder(Queue& queue, const Order& order);
    // Whether the connection holds a line that acts, next to go, which
    // keeps the order.
    static bool HoldsALineThatActs(const Waiting& waiting);
    // Puts back among its held lines what a connection has in the queue
    // past its share (a connection whose peer has left: one).
    void TakeBack(Queue& queue, const Connection& connection, Waiting& waiting, size_t share);
    // A connection that goes before this one and holds a line, or is read
    // to its end after its peer left: what a line that keeps the order,
    // placed now, waits for; none when nothing goes before it.
    const Waiting* Awaited(const Waiting& waiting);
    // Whether the connection has the code, and its peer sends no more while
    // it is read to its end: lines it sent may still come. Kept here until
    // its end, lines or not, as what later lines wait for.
    static bool StillRead(Waiting& waiting);
    // Of a connection with the code, what later lines that act wait for:
    // the first line it holds; once its peer has left, every line it holds
    // or may still read (0); none (the largest) without either.
    static uint64_t PendingFrom(Waiting& waiting);
    // One round of MoveOn; `awaited`: the connections with the code have the
    // share of the logged-in field book. Whether a line waits for the order.
    bool MoveOnce(Queue& queue, const LimitsOf& limitsOf, bool awaited, std::vector<Sender>& resumed);
    // The connection that goes first and what of its own it holds back:
    // the lines placed after `pendingFrom` (none: nothing is held back).
    struct Ahead {
        const Waiting* waiting = nullptr;
        uint64_t pendingFrom = std::numeric_limits<uint64_t>::max();
    };
    // Moves the connection's held lines on within its share, in MoveOnce, up
    // to a line that keeps the order and that `first` holds back: whether
    // such a line waits.
    bool MoveHeldOn(Queue& queue, Waiting& waiting, const Limits& limits, bool awaited, const Ahead& first,
                    std::vector<Sender>& resumed);
    // Takes a line's record (`step` 1) or lets it go (-1): while a login
    // with a right code waits to run, its connection is the field book's and
    // keeps its slot as if logged in (CHbClientAdapter::SetLoginWaits).
    static void Count(Waiting& waiting, const Record& record, int step);
    // Tells the wait of a connection for another, once for each it waits for.
    void NoteWait(Waiting& waiting, const Waiting& awaited);
    // The refusal of a line: its keyword and first field, for the answer.
    static Line Refusal(const CCmdMsg& line);
    // The bytes a connection holding `held` may read; 0 when the lines they
    // may make could pass its bound.
    static size_t RoomFor(size_t held, const Limits& limits);
    void Enqueue(Queue& queue, Waiting& waiting, Line line);
    // Which of a closed connection's lines can still act, logged in now or
    // not: the first `taken`, which the command thread took, run whatever
    // they are. Notes the one line of each kind kept.
    std::vector<bool> StillActing(Waiting& waiting, bool loggedIn, size_t taken);
    // Takes the closed connection's lines that can no longer act away, from
    // the queue too (those that stay move up at the next MoveOn).
    void Prune(Queue& queue, Entry entry);
    // Takes away the lines whose `stays` is false, of the connection's
    // records (running, queued, held, in order), from the queue too: the
    // first `taken`, which the command thread took, stay. How many went.
    size_t Remove(Queue& queue, Entry entry, const std::vector<bool>& stays, size_t taken);
    // The connection's lines that the command thread took, told (Taken) or
    // not yet: the first of its records, which run.
    size_t RunningNow(const Queue& queue, const Entry& entry) const;
    // At its close: takes the connection's lines that can no longer act
    // away, and keeps it within the pool of its kind, or lets it go.
    Ended Keep(Queue& queue, Entry entry, const EndLimits& limits);
    // Takes all the connection's lines away, from the queue too: its sender
    // and how many lines went.
    Ended Forget(Queue& queue, Entry entry);
    // The connection's note of the one line of a kind kept goes with it.
    void Unnote(const Record& record);
    // What a connection's lines cost, queued and held.
    static size_t BytesOf(const Waiting& waiting);
    // What the closed connections kept as `kept` hold together, their
    // connections included.
    Pool Usage(Kept kept) const;

    std::map<Connection, Waiting> _waiting;  // in the order the connections began
    uint64_t _placed = 0;                    // lines placed so far
    std::vector<Wait> _waits;                // the waits that began, to be told
    std::vector<Cut> _cuts;                  // the connections cut, to be told
    const Now _now;
    // The kinds of line that act whoever sends them of which the closed
    // connections keep one.
    std::set<std::string_view> _keptKinds;
};
