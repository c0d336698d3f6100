/*
 * Decides when the command lines of many connections may go on the shared queue that the command
 * thread empties. Place queues a line or holds it, Taken and Ran follow it as it runs, and End
 * settles what a closed connection leaves behind. Ran and End finish with MoveOn, which lets held
 * lines go in the order of the logins. The entries in _waiting tie this together: the records of
 * an entry stand for its running, then its queued, then its held lines, so the counts running and
 * queued serve as indexes into them.
 */
#include "controller/command_line_flow.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "fieldbook/hb_client_adapter.h"
#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"

namespace {

using Connection = CCommandLineFlow::Connection;

// The most a line costs for each byte of a read that made it.
constexpr size_t kCostPerByte =
    (CCommandLineFlow::kShortestLine + CCommandLineFlow::kLineOverhead + CCommandLineFlow::kShortestLine - 1) /
    CCommandLineFlow::kShortestLine;
// What the line carried over from earlier reads may cost.
constexpr size_t kCarriedLineCost = CCommandLineFlow::kLongestLine + CCommandLineFlow::kLineOverhead;

// The keyword and the first field of a line's text.
std::string_view KeywordAndField(std::string_view text) {
    // With the text "  SET BAUD 9600\r\n" the line feed goes first, then the leading spaces, and
    // the cut at the second space leaves "SET BAUD". A line of blanks alone ends as an empty view.
    constexpr std::string_view kBlank = " \r";
    text = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.find_first_not_of(kBlank), text.size()));
    const size_t keywordEnd = text.find(' ');
    if (keywordEnd != std::string_view::npos) {
        text = text.substr(0, text.find(' ', keywordEnd + 1));
    }
    return text.substr(0, text.find_last_not_of(kBlank) + 1);
}

bool LoggedIn(const CCommandLineFlow::Sender& sender) { return sender && sender->IsAuthed(); }

// The cable is physical access: any code logs it in.
bool OverTheCable(const CCommandLineFlow::Sender& sender) {
    return sender && sender->GetServerId() == khb::HB_SERVER_SERIAL;
}

// A bare login (kLogsIn) is left out, so it need not wait for the lines of other connections.
// kPage is both here and in HoldsALogin, as it brings its login along.
bool Acts(CCommandLineFlow::Effect effect) {
    using Effect = CCommandLineFlow::Effect;
    return effect == Effect::kActs || effect == Effect::kLoggedIn || effect == Effect::kPage;
}

// Whether a line of the effect holds a login with a right code.
bool HoldsALogin(CCommandLineFlow::Effect effect) {
    using Effect = CCommandLineFlow::Effect;
    return effect == Effect::kLogsIn || effect == Effect::kPage;
}

constexpr uint64_t kNothingPending = std::numeric_limits<uint64_t>::max();

}  // namespace

CCommandLineFlow::CCommandLineFlow(Now now) : _now(now ? std::move(now) : Now([] { return Clock::now(); })) {}

Connection CCommandLineFlow::ConnectionOf(const CCmdMsg& line) { return {line.MsgSrc(), line.Origin()}; }

size_t CCommandLineFlow::Cost(const CCmdMsg& line) { return static_cast<size_t>(line.Size()) + kLineOverhead; }

// The busy message goes through the same held list and queue as the line it replaces, so it comes
// up in the turn that line would have had. It must keep the origin, since Taken and Ran find the
// connection's entry by it.
CCommandLineFlow::Line CCommandLineFlow::Refusal(const CCmdMsg& line) {
    const Cmd_t* cmd = line.GetCmd();
    const std::string_view text = cmd != nullptr && cmd->payload != nullptr
                                      ? std::string_view(cmd->payload, static_cast<size_t>(cmd->size))
                                      : std::string_view();
    const std::string_view kept = KeywordAndField(text);
    auto refusal = std::make_shared<CCmdMsg>(CMD_TEXT, CMD_TEXT_BUSY, kept.data(), static_cast<int>(kept.size()),
                                             line.MsgDst(), line.MsgSrc());
    refusal->SetOrigin(line.Origin());
    return refusal;
}

// Gives how many bytes may still be read before the held lines reach the mark, taking the
// costliest lines those bytes could make. With heldBytes 10000, held 2000, a carried line cost of
// 1000 and 5 per byte, the room is (10000 - 2000 - 1000) / 5 = 1400 bytes; with readOn the mark is
// 20000 and the room 3400.
size_t CCommandLineFlow::RoomFor(size_t held, const Limits& limits) {
    const size_t stopAt = limits.readOn ? 2 * limits.heldBytes : limits.heldBytes;
    // The comparison comes before the subtraction because the sizes are unsigned: past the mark
    // the difference would wrap to a huge room.
    return held + kCarriedLineCost < stopAt ? (stopAt - held - kCarriedLineCost) / kCostPerByte : 0;
}

void CCommandLineFlow::Enqueue(Queue& queue, Waiting& waiting, Line line) {
    ++waiting.queued;
    waiting.queuedBytes += Cost(*line);
    queue.push_back(std::move(line));
}

// A line that gets past the cut check leaves exactly one record, whether it is queued, held or
// replaced by a busy message; Running and MoveHeldOn rely on that match. Once a line is held,
// later ones of its connection are held behind it, which keeps their order.
CCommandLineFlow::Placed CCommandLineFlow::Place(Queue& queue, Line line, const Sender& sender, const Limits& limits,
                                                 LineEffect effect) {
    const Connection connection = ConnectionOf(*line);
    Waiting& waiting = _waiting[connection];
    // A cable connection, or one without a sender, is not ordered: it neither waits for other
    // connections nor holds them back.
    if (!waiting.sender) {
        waiting.sender = sender;
        waiting.ordered = sender && !OverTheCable(sender);
    }
    if (waiting.cut) {
        // Read before its close came: dropped as the rest of its lines were,
        // and told once, with its end; a line each would spend the budget
        // of lines that name the other departed connections.
        ++waiting.droppedSinceCut;
        // This stays set: ReadRoom then gives 0, and MoveHeldOn returns early for an entry without
        // held lines, so nothing resumes it.
        waiting.stopped = true;
        return Placed::kHeldStopReading;
    }
    if (waiting.logins == 0 && HoldsALogin(effect.effect)) {
        waiting.book = effect.book;
    }
    // Its login came now; a connection logged in otherwise, with its first
    // line.
    if (waiting.ordered && sender->LoginOrder() == 0 && (HoldsALogin(effect.effect) || LoggedIn(sender))) {
        // A login order of 0 means not given yet, so it is given once. The number is the one the
        // record below receives: if _placed is 41, both get 42.
        sender->SetLoginOrder(_placed + 1, _now());
    }
    // Counted first: a page's login makes its connection one with the code.
    waiting.records.push_back({effect, ++_placed});
    Count(waiting, waiting.records.back(), 1);
    const Waiting* awaited = waiting.held.empty() && KeepsTheOrder(waiting, effect.effect)
                                 ? Awaited(waiting)
                                 : nullptr;
    if (awaited != nullptr) {
        NoteWait(waiting, *awaited);
    }
    const bool queues = waiting.held.empty() && waiting.queued < limits.share && awaited == nullptr;
    if (!queues && limits.readOn && waiting.heldBytes >= limits.heldBytes) {
        // The record stays, to match the busy message, but loses its effect. A login must be
        // uncounted while the effect still says it is one, as Count ignores the record afterwards.
        Count(waiting, waiting.records.back(), -1);
        waiting.records.back().line = {Effect::kNone};
        line = Refusal(*line);
    }
    if (queues) {
        Enqueue(queue, waiting, std::move(line));
        return Placed::kQueued;
    }
    waiting.heldBytes += Cost(*line);
    waiting.held.push_back(std::move(line));
    // The reader is told to stop when the room runs out; while stopped is set, further lines are
    // held without telling it again.
    if (waiting.stopped || RoomFor(waiting.heldBytes, limits) > 0) {
        return Placed::kHeld;
    }
    waiting.stopped = true;
    return Placed::kHeldStopReading;
}

// Called once the command thread has taken a line off the queue. The record stays where it is:
// lowering queued and raising running moves the border between the two groups over it. A line
// whose entry has been forgotten is ignored.
void CCommandLineFlow::Taken(const CCmdMsg& line) {
    const auto entry = _waiting.find(ConnectionOf(line));
    if (entry == _waiting.end() || entry->second.queued == 0) {
        return;
    }
    Waiting& waiting = entry->second;
    --waiting.queued;
    waiting.queuedBytes -= Cost(line);
    ++waiting.running;
}

std::optional<CCommandLineFlow::LineEffect> CCommandLineFlow::Running(const Connection& connection) const {
    const auto entry = _waiting.find(connection);
    if (entry == _waiting.end() || entry->second.running == 0) {
        return std::nullopt;
    }
    return entry->second.records.front().line;
}

// Drops the front record, so the lines of one connection must finish in the order they were taken.
CCommandLineFlow::RanLine CCommandLineFlow::Ran(Queue& queue, const CCmdMsg& line, const LimitsOf& limitsOf) {
    RanLine ran;
    const auto entry = _waiting.find(ConnectionOf(line));
    if (entry != _waiting.end() && entry->second.running > 0) {
        Waiting& waiting = entry->second;
        --waiting.running;
        const Record record = waiting.records.front();
        waiting.records.pop_front();
        Count(waiting, record, -1);
        Unnote(record);
        // The connection has ended and this login did not log it in, so the remaining lines are
        // weighed again: those that leaned on it may no longer act.
        if (waiting.kept != Kept::kOpen && LogsIn(record) && !LoggedIn(waiting.sender)) {
            Prune(queue, entry);
        }
        // An entry without lines goes, unless StillRead needs it. The sender is moved out to the
        // caller before the erase, so it is not destroyed here.
        if (waiting.queued == 0 && waiting.held.empty() && waiting.running == 0 && !StillRead(waiting)) {
            ran.released = std::move(waiting.sender);
            _waiting.erase(entry);
        }
    }
    // A login that left its connection still not logged in, or a connection
    // gone, lets what waited for its lines go.
    ran.resumed = MoveOn(queue, limitsOf);
    return ran;
}

// The first pass gives out the ordinary share. If a line still waits for another connection, the
// second pass allows awaitedShare to connections with the code whose peer has not left, so that
// those waited for get through their held lines sooner.
std::vector<CCommandLineFlow::Sender> CCommandLineFlow::MoveOn(Queue& queue, const LimitsOf& limitsOf) {
    std::vector<Sender> resumed;
    if (MoveOnce(queue, limitsOf, false, resumed)) {
        MoveOnce(queue, limitsOf, true, resumed);
    }
    return resumed;
}

bool CCommandLineFlow::MoveOnce(Queue& queue, const LimitsOf& limitsOf, bool awaited, std::vector<Sender>& resumed) {
    for (auto& [connection, waiting] : _waiting) {
        if (waiting.queued > 0 && Departed(waiting)) {
            TakeBack(queue, connection, waiting, limitsOf(waiting.sender).share);
        }
    }
    Order order = InOrder();
    // CutOlder may erase entries, and the order holds pointers to them, so it is built again after
    // a cut.
    if (CutOlder(queue, order)) {
        order = InOrder();
    }
    bool waits = false;
    // Each connection with the code holds back what goes after it: of its
    // field book, the lines placed after its first held line (after all it
    // sent, once its peer has left); of the field books after its own, all.
    Ahead others;  // of the field books passed
    Ahead own;     // of the connections of this field book passed, and the field books before it
    std::optional<khb::FieldBook> book;
    for (Waiting* waiting : order.connections) {
        if (BookOf(*waiting) != book) {
            book = BookOf(*waiting);
            own = others;
        }
        waits = MoveHeldOn(queue, *waiting, limitsOf(waiting->sender), awaited, own, resumed) || waits;
        const uint64_t from = PendingFrom(*waiting);
        if (from < own.pendingFrom) {
            own = {waiting, from};
        }
        if (others.waiting == nullptr && from != kNothingPending) {
            others = {waiting, 0};
        }
    }
    for (auto& [connection, waiting] : _waiting) {
        if (!WithTheCode(waiting)) {
            waits = MoveHeldOn(queue, waiting, limitsOf(waiting.sender), awaited, {}, resumed) || waits;
        }
    }
    return waits;
}

bool CCommandLineFlow::MoveHeldOn(Queue& queue, Waiting& waiting, const Limits& limits, bool awaited,
                                  const Ahead& first, std::vector<Sender>& resumed) {
    if (waiting.held.empty()) {
        return false;
    }
    // A connection whose peer has left has its one line queued at a time,
    // awaited or not: the lines of those that come after it that need not
    // wait for it (a login, a query) wait behind no more.
    const size_t share = awaited && WithTheCode(waiting) && !waiting.departed
                             ? std::max(limits.share, limits.awaitedShare)
                             : limits.share;
    bool waits = false;
    while (waiting.queued < share && !waiting.held.empty()) {
        // The records of the lines running and queued come first.
        const Record& next = waiting.records[waiting.running + waiting.queued];
        // With 1 line running and 2 queued, next is records[3], the first held line. Breaking off
        // here instead of skipping the line keeps the connection's own lines in order, even if one
        // further back could go.
        if (next.placed > first.pendingFrom && KeepsTheOrder(waiting, next.line.effect)) {
            NoteWait(waiting, *first.waiting);
            waits = true;
            break;
        }
        waiting.heldBytes -= Cost(*waiting.held.front());
        Enqueue(queue, waiting, std::move(waiting.held.front()));
        waiting.held.pop_front();
    }
    // Reading resumes at half the limit, not just below it, so that single lines do not switch the
    // reader off and on.
    if (waiting.stopped && waiting.heldBytes <= limits.heldBytes / 2) {
        waiting.stopped = false;
        resumed.push_back(waiting.sender);
    }
    return waits;
}

size_t CCommandLineFlow::ReadRoom(const Connection& connection, const Limits& limits) const {
    const auto entry = _waiting.find(connection);
    if (entry == _waiting.end()) {
        return RoomFor(0, limits);
    }
    // A stopped connection gets 0 even when some room has come free, until MoveHeldOn clears the
    // flag.
    return entry->second.stopped ? 0 : RoomFor(entry->second.heldBytes, limits);
}

bool CCommandLineFlow::WithTheCode(const Waiting& waiting) {
    return waiting.ordered && (LoggedIn(waiting.sender) || waiting.logins > 0);
}

// Until the connection is logged in, the book noted from its waiting login is used.
khb::FieldBook CCommandLineFlow::BookOf(const Waiting& waiting) {
    return LoggedIn(waiting.sender) ? waiting.sender->FieldBook() : waiting.book;
}

bool CCommandLineFlow::KeepsTheOrder(const Waiting& waiting, Effect effect) {
    return Acts(effect) && (WithTheCode(waiting) || (waiting.ordered && effect == Effect::kPage));
}

// The answer is kept in the entry, so a connection once seen as departed stays so.
bool CCommandLineFlow::Departed(Waiting& waiting) {
    waiting.departed =
        waiting.departed || waiting.kept != Kept::kOpen || (waiting.sender && waiting.sender->SendsNoMore());
    return waiting.departed;
}

// Tells Ran to keep an entry that has no lines left. While the connection is open, a cut must be
// remembered so that late lines are dropped, and a departed peer with the code may have sent lines
// that are yet to be read.
bool CCommandLineFlow::StillRead(Waiting& waiting) {
    return waiting.kept == Kept::kOpen && (waiting.cut || (WithTheCode(waiting) && Departed(waiting)));
}

// Gives the number from which connections further back must wait. Running and queued lines do not
// count, as they are already ahead in the shared queue.
uint64_t CCommandLineFlow::PendingFrom(Waiting& waiting) {
    if (waiting.cut) {
        return kNothingPending;  // what it may still send is dropped
    }
    // Of a peer that has left, all it sent came before what a later
    // connection sends now, though read after it.
    if (Departed(waiting)) {
        // The 0 holds back what comes after until the connection has ended and its last held line
        // has gone.
        return waiting.held.empty() && waiting.kept != Kept::kOpen ? kNothingPending : 0;
    }
    return waiting.held.empty() ? kNothingPending : waiting.records[waiting.running + waiting.queued].placed;
}

// Sorts the connections with the code by login, then by the group of their field book. Say book A
// logged in at 3 and left, book C at 5 (left) and again at 9 (still sends), and book B at 7 (still
// sends). The live connection is B's, so A is in group 0, B in 1 and C in 2; the order is A3, B7,
// C5, C9, with older = 1.
CCommandLineFlow::Order CCommandLineFlow::InOrder() {
    Order order;
    for (auto& [connection, waiting] : _waiting) {
        if (WithTheCode(waiting)) {
            order.connections.push_back(&waiting);
        }
    }
    auto& connections = order.connections;
    const auto loginOrder = [](const Waiting* waiting) { return waiting->sender->LoginOrder(); };
    std::ranges::stable_sort(connections, {}, loginOrder);
    // The live field book's is the first connection whose peer still sends;
    // each other field book goes by its first login.
    const auto live = std::ranges::find_if(connections, [](Waiting* waiting) { return !Departed(*waiting); });
    order.live = live != connections.end() ? *live : nullptr;
    const std::optional<khb::FieldBook> liveBook = order.live ? std::optional(BookOf(*order.live)) : std::nullopt;
    struct Book {
        uint64_t firstLogin = 0;
        bool sends = false;  // one of its connections' peers still sends
    };
    std::map<khb::FieldBook, Book> books;
    for (Waiting* waiting : connections) {
        // The list is in login order here, so the first connection met sets firstLogin, and
        // try_emplace leaves it alone afterwards.
        Book& book = books.try_emplace(BookOf(*waiting), Book{loginOrder(waiting)}).first->second;
        book.sends = book.sends || !Departed(*waiting);
    }
    // 0: a departed field book whose login came before the live one's; 1:
    // the live field book; 2: the others.
    const auto group = [&](khb::FieldBook id) {
        const Book& book = books[id];
        if (id == liveBook) {
            return 1;
        }
        return liveBook && !book.sends && book.firstLogin < loginOrder(order.live) ? 0 : 2;
    };
    std::ranges::stable_sort(connections, {}, [&](const Waiting* waiting) {
        const khb::FieldBook book = BookOf(*waiting);
        return std::tuple(group(book), books[book].firstLogin, book);
    });
    order.older = static_cast<size_t>(
        std::ranges::count_if(connections, [&](const Waiting* waiting) { return group(BookOf(*waiting)) == 0; }));
    return order;
}

bool CCommandLineFlow::HoldsALineThatActs(const Waiting& waiting) {
    return !waiting.held.empty() && KeepsTheOrder(waiting, waiting.records[waiting.running + waiting.queued].line.effect);
}

// Ends the wait of the live field book for older ones that have left. It needs an older book in
// the order, kLeftLinesBound passed since the live login came, and a held line of the live book
// that acts. Lines already running stay; the others of the older connections are removed.
bool CCommandLineFlow::CutOlder(Queue& queue, const Order& order) {
    if (order.older == 0 || _now() < order.live->sender->LoginCameAt() + kLeftLinesBound) {
        return false;
    }
    const bool liveLineWaits = std::any_of(order.connections.begin() + static_cast<long>(order.older),
                                           order.connections.end(), [&](const Waiting* waiting) {
                                               return BookOf(*waiting) == BookOf(*order.live) &&
                                                      HoldsALineThatActs(*waiting);
                                           });
    if (!liveLineWaits) {
        return false;
    }
    const Sender liveBook = order.live->sender;
    bool cut = false;
    for (size_t i = 0; i < order.older; ++i) {
        Waiting& waiting = *order.connections[i];
        if (waiting.cut) {
            continue;
        }
        cut = true;
        // The key is built from the sender's channel id and origin, the counterpart of the pair
        // ConnectionOf takes from a line.
        const auto entry = _waiting.find({waiting.sender->ChanId(), waiting.sender->Origin()});
        const size_t running = RunningNow(queue, entry);
        std::vector<bool> stays(waiting.records.size(), false);
        std::fill_n(stays.begin(), running, true);
        Cut dropped{waiting.sender, liveBook, Remove(queue, entry, stays, running)};
        waiting.cut = true;
        if (waiting.kept != Kept::kOpen && waiting.records.empty()) {
            dropped.connection = std::move(waiting.sender);  // let go outside the lock
            _waiting.erase(entry);
        }
        if (dropped.lines > 0 || dropped.connection->IsOpen()) {
            _cuts.push_back(std::move(dropped));
        }
    }
    return cut;
}

std::vector<CCommandLineFlow::Cut> CCommandLineFlow::TakeCuts() { return std::exchange(_cuts, {}); }

// Moves the newest queued lines of a departed connection back to the front of its held ones. The
// records need no change, since lowering queued moves the border. With a share of 1 and 4 lines in
// the queue, 3 come back and the oldest keeps its place.
void CCommandLineFlow::TakeBack(Queue& queue, const Connection& connection, Waiting& waiting, size_t share) {
    if (waiting.queued <= share) {
        return;
    }
    const auto ofIt = [&](const Line& line) { return line->CmdId() == CMD_TEXT && ConnectionOf(*line) == connection; };
    // A line the command thread has taken but not yet reported still counts in queued though it
    // has left the queue, so no more come back than are found there.
    size_t back = std::min(waiting.queued - share, static_cast<size_t>(std::ranges::count_if(queue, ofIt)));
    Queue takenBack;
    for (auto line = queue.end(); back > 0 && line != queue.begin();) {
        --line;
        if (ofIt(*line)) {
            waiting.queuedBytes -= Cost(**line);
            --waiting.queued;
            waiting.heldBytes += Cost(**line);
            takenBack.push_front(std::move(*line));
            line = queue.erase(line);
            --back;
        }
    }
    waiting.held.insert(waiting.held.begin(), std::make_move_iterator(takenBack.begin()),
                        std::make_move_iterator(takenBack.end()));
}

void CCommandLineFlow::NoteWait(Waiting& waiting, const Waiting& awaited) {
    const uint64_t origin = awaited.sender->Origin();
    // A wait for the same connection is noted once in a row, however many lines or passes meet it.
    if (std::exchange(waiting.awaitedTold, origin) != origin) {
        _waits.push_back({waiting.sender, awaited.sender});
    }
}

std::vector<CCommandLineFlow::Wait> CCommandLineFlow::TakeWaits() { return std::exchange(_waits, {}); }

// Serves a line just placed, whose number is the highest so far, so one pending connection before
// it is enough to make it wait and no numbers are compared as in MoveOnce.
const CCommandLineFlow::Waiting* CCommandLineFlow::Awaited(const Waiting& waiting) {
    for (Waiting* before : InOrder().connections) {
        if (before == &waiting) {
            break;
        }
        if (PendingFrom(*before) != kNothingPending) {
            return before;
        }
    }
    return nullptr;
}

CCommandLineFlow::Ended CCommandLineFlow::End(Queue& queue, const Connection& connection, const EndLimits& limits,
                                              const LimitsOf& limitsOf) {
    const auto entry = _waiting.find(connection);
    // A second call for a connection already kept returns here, so its lines are not weighed
    // twice.
    if (entry == _waiting.end() || entry->second.kept != Kept::kOpen) {
        return {};
    }
    if (Waiting& waiting = entry->second; waiting.droppedSinceCut > 0) {
        _cuts.push_back({waiting.sender, nullptr, std::exchange(waiting.droppedSinceCut, 0)});
    }
    Ended ended = Keep(queue, entry, limits);
    // What waited for its lines may go now.
    ended.resumed = MoveOn(queue, limitsOf);
    return ended;
}

CCommandLineFlow::Ended CCommandLineFlow::Keep(Queue& queue, Entry entry, const EndLimits& limits) {
    Waiting& waiting = entry->second;
    // Pruning comes first, so that the pool is charged for the lines that remain.
    Prune(queue, entry);
    if (waiting.records.empty()) {
        return Forget(queue, entry);
    }
    const bool withCode =
        LoggedIn(waiting.sender) || OverTheCable(waiting.sender) || std::ranges::any_of(waiting.records, LogsIn);
    const Pool& pool = withCode ? limits.withCode : limits.others;
    const Pool used = Usage(withCode ? Kept::kWithCode : Kept::kOther);
    // Usage does not count this connection yet, as its state is still open, so its own cost is
    // added. With 900 bytes used, 100 for kKeptConnection and 50 in lines, the sum of 1050 is over
    // a pool of 1000, and the connection is forgotten.
    if (used.bytes + kKeptConnection + BytesOf(waiting) > pool.bytes || used.connections >= pool.connections) {
        Ended ended = Forget(queue, entry);
        ended.withCode = withCode;
        return ended;
    }
    waiting.kept = withCode ? Kept::kWithCode : Kept::kOther;
    return {};
}

// Walks the records as if they ran in turn and marks those still worth running. Not logged in,
// with nothing running and the effects kLogsIn, kLogsIn, kLoggedIn, kNone, the first login is
// remembered, the second adds nothing, the third line needs a login and so keeps both the first
// and itself, and the last is dropped.
std::vector<bool> CCommandLineFlow::StillActing(Waiting& waiting, bool loggedIn, size_t taken) {
    std::vector<bool> stays(waiting.records.size(), false);
    bool login = loggedIn;                // logged in, or a login that stays before would log it in
    std::optional<size_t> unneededLogin;  // the first login with a right code since, needed by no line yet
    for (size_t i = 0; i < waiting.records.size(); ++i) {
        const bool running = i < taken;
        switch (waiting.records[i].line.effect) {
            case Effect::kActs:
                stays[i] = true;
                break;
            case Effect::kPage:
                stays[i] = true;
                login = true;
                break;
            case Effect::kLoggedIn:
                if (!login && unneededLogin) {
                    stays[*unneededLogin] = true;
                    login = true;
                }
                stays[i] = login;
                break;
            case Effect::kLogsIn:
                if (running) {
                    login = true;  // it may log in yet
                } else if (!login && !unneededLogin) {
                    unneededLogin = i;
                }
                break;
            case Effect::kNone:
                break;
        }
        stays[i] = stays[i] || running;
    }
    // Of each kind of line that acts whoever sends it, one stays.
    for (size_t i = 0; i < waiting.records.size(); ++i) {
        Record& record = waiting.records[i];
        // The set _keptKinds is shared by the connections, so a kind kept for one is not kept
        // again for another. The flag marks the record that holds the kind, and Unnote frees the
        // kind when that record goes.
        if (record.keptForItsKind) {
            stays[i] = true;
        } else if (!record.line.repeats.empty() && _keptKinds.insert(record.line.repeats).second) {
            record.keptForItsKind = true;
            stays[i] = true;
        }
    }
    return stays;
}

size_t CCommandLineFlow::RunningNow(const Queue& queue, const Entry& entry) const {
    const Connection connection = entry->first;
    const Waiting& waiting = entry->second;
    // The command thread may have taken a queued line that it has not told
    // yet (Taken): it runs.
    return waiting.running + waiting.queued - static_cast<size_t>(std::ranges::count_if(queue, [&](const Line& line) {
               return line->CmdId() == CMD_TEXT && ConnectionOf(*line) == connection;
           }));
}

void CCommandLineFlow::Prune(Queue& queue, Entry entry) {
    const size_t taken = RunningNow(queue, entry);
    // The result of StillActing has to go on to Remove, as working it out already claims kinds in
    // _keptKinds.
    Remove(queue, entry, StillActing(entry->second, LoggedIn(entry->second.sender), taken), taken);
}

// The flags in stays match the records one to one. With 1 line taken, 2 in the queue and 1 held,
// the index passes over record 0, takes 1 and 2 for the queue and 3 for the held line.
size_t CCommandLineFlow::Remove(Queue& queue, Entry entry, const std::vector<bool>& stays, size_t taken) {
    const Connection connection = entry->first;
    Waiting& waiting = entry->second;
    if (std::ranges::all_of(stays, std::identity{})) {
        return 0;
    }
    const auto ofIt = [&](const Line& line) { return line->CmdId() == CMD_TEXT && ConnectionOf(*line) == connection; };
    // The lines in the queue come in its order, then the held ones.
    size_t index = taken;
    std::erase_if(queue, [&](const Line& line) {
        // The index moves on for this connection's lines alone: for a line of another, the first
        // test ends the expression.
        if (!ofIt(line) || stays[index++]) {
            return false;
        }
        --waiting.queued;
        waiting.queuedBytes -= Cost(*line);
        return true;
    });
    Queue held;
    for (Line& line : waiting.held) {
        if (stays[index++]) {
            held.push_back(std::move(line));
        } else {
            waiting.heldBytes -= Cost(*line);
        }
    }
    waiting.held = std::move(held);
    std::deque<Record> records;
    for (size_t i = 0; i < stays.size(); ++i) {
        if (stays[i]) {
            records.push_back(waiting.records[i]);
        } else {
            Count(waiting, waiting.records[i], -1);
            Unnote(waiting.records[i]);
        }
    }
    const size_t removed = waiting.records.size() - records.size();
    waiting.records = std::move(records);
    return removed;
}

// Drops the entry with its queued and held lines. A line already running is not in droppedLines,
// and when it finishes Ran finds no entry for it.
CCommandLineFlow::Ended CCommandLineFlow::Forget(Queue& queue, Entry entry) {
    Waiting& waiting = entry->second;
    const Connection connection = entry->first;
    const size_t queued = std::erase_if(
        queue, [&](const Line& line) { return line->CmdId() == CMD_TEXT && ConnectionOf(*line) == connection; });
    for (const Record& record : waiting.records) {
        Count(waiting, record, -1);
        Unnote(record);
    }
    Ended ended;
    // The sender is moved out after the loop, because Count may still have to tell it that no
    // login waits.
    ended.released = std::move(waiting.sender);
    ended.droppedLines = queued + waiting.held.size();
    _waiting.erase(entry);
    return ended;
}

bool CCommandLineFlow::LogsIn(const Record& record) { return HoldsALogin(record.line.effect); }

// The sender is told when the number of logins leaves 0 or returns to it; a step from 1 to 2 is
// silent. A running login still counts, as its record stays until Ran.
void CCommandLineFlow::Count(Waiting& waiting, const Record& record, int step) {
    if (!LogsIn(record)) {
        return;
    }
    const bool waited = waiting.logins > 0;
    waiting.logins = step > 0 ? waiting.logins + 1 : waiting.logins - 1;
    if (waiting.sender && waited != (waiting.logins > 0)) {
        waiting.sender->SetLoginWaits(waiting.logins > 0, waiting.book);
    }
}

void CCommandLineFlow::Unnote(const Record& record) {
    if (record.keptForItsKind) {
        _keptKinds.erase(record.line.repeats);
    }
}

size_t CCommandLineFlow::BytesOf(const Waiting& waiting) { return waiting.queuedBytes + waiting.heldBytes; }

CCommandLineFlow::Pool CCommandLineFlow::Usage(Kept kept) const {
    Pool used{0, 0};
    for (const auto& [connection, waiting] : _waiting) {
        if (waiting.kept == kept) {
            used.bytes += kKeptConnection + BytesOf(waiting);
            ++used.connections;
        }
    }
    return used;
}

// Connections that are still open are left out, whatever they hold.
size_t CCommandLineFlow::KeptBytes() const { return Usage(Kept::kWithCode).bytes + Usage(Kept::kOther).bytes; }

size_t CCommandLineFlow::HeldBy(const Connection& connection) const {
    const auto entry = _waiting.find(connection);
    return entry == _waiting.end() ? 0 : entry->second.held.size();
}

size_t CCommandLineFlow::HeldBytesOf(const Connection& connection) const {
    const auto entry = _waiting.find(connection);
    return entry == _waiting.end() ? 0 : entry->second.heldBytes;
}
