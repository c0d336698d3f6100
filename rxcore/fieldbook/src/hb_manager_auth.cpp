// Logging in: the login code check and the one logged-in client, the one
// auxiliary device, which connection that has not logged in makes room for
// a new one, and which lines about a client are logged whole.
//
// A connection whose peer has gone (CHbClientAdapter::PeerGone) is read on
// while its socket holds what the peer sent before, and those lines run as
// it, with its login. It holds nothing a live peer needs: the one login and
// the one auxiliary device are judged as if it were gone, it is no
// logged-in client of the link (NumAuth, the broadcasts, the login's
// announcement), and up to as many such connections as there are slots keep
// none. The kernel tells it gone once the connection is over both ways (a
// reset, or a close whose kernel refused what was written after it). A
// peer that only ended its sending (a half close, or a close whose end has
// yet to meet a write) has sent all it will: it holds the login of no other
// either, and once another's login takes its place it hears nothing meant
// for the logged-in clients.
//
// A login is judged as when rxcore read its line (LoginRefusedBeside, noted
// with the line and carried by the thread that serves it): one that came
// while another field book was logged in, its peer still sending, is
// refused when it runs, whether its peer is still there or not, so that a
// stranger who writes its login and leaves at once never gets in beside
// the operator. Of two logins let in as they came, the earlier goes first:
// the later is refused when it runs while the earlier's peer still sends
// (EarlierLogin), so that of two logins read at once one wins, and logins
// waiting behind a busy command thread whose peers have left hold off none
// that came after them. One that came while none was, and whose peer sends
// no more by the time it runs, logs in for its own lines whoever has logged
// in since, unless an earlier login still stands before it.
#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>

#include "fieldbook/hb_manager.h"
#include "fieldbook/hb_server.h"
#include "fieldbook/login_code.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"

bool CHbManager::IsAuthed(int connId) {
    const ClientPtr client = FindClient(connId);
    return client && client->IsAuthed();
}

bool CHbManager::TakesDataFrom(int connId, uint64_t origin) {
    const ClientPtr client = FindConnection(connId, origin);
    if (client && client->IsAuthed()) {
        return true;
    }
    if ((!client || client->FirstDataRefusal()) && LogsLineAbout(connId)) {
        RTK_LOGW("Field book %d has not logged in: what it sends is dropped", connId);
    }
    return false;
}

bool CHbManager::IsConnected(int connId) {
    const ClientPtr client = FindClient(connId);
    return client && !client->PeerGone();
}

int CHbManager::NumAuth() {
    return static_cast<int>(
        StillThere(Collect([](int, const CHbClientAdapter& client) { return client.IsAuthed(); })).size());
}

bool CHbManager::FieldBookOnTheLink() {
    return !StillThere(Collect([](int, const CHbClientAdapter& client) {
                return client.IsAuthed() || client.LoginWaits();
            })).empty();
}

std::string CHbManager::AuthBase(int kind) {
    const std::shared_ptr<CHbServer> server = Server(kind);
    return server ? server->GetAuthBaseStr() : std::string();
}

khb::FieldBook CHbManager::FieldBookOf(int kind, std::string_view code) {
    if (kind == khb::HB_SERVER_SERIAL) {
        return code.empty() ? khb::FieldBook::kNone : khb::FieldBook::kCable;
    }
    std::string prefix;
    {
        const std::lock_guard lock(_serverLock);
        prefix = _loginPrefix;
    }
    return hb_login::MatchedLoginCode(code, AuthBase(kind), prefix);
}

// Neither the codes nor the prefix reach the log; a login try is anyone's,
// so its lines count in its server's budget.
khb::FieldBook CHbManager::CodeMatches(const ClientPtr& client, const char* code, int len) {
    CLineBudget& lines = OutsiderLines(client->ChanId());
    if (lines.Admit()) {
        RTK_LOGD("HbClient: id: %d, len: %d, strAuthBase: %s", client->ChanId(), len,
                 AuthBase(client->GetServerId()).c_str());
    }
    const khb::FieldBook book = FieldBookOf(client->GetServerId(), std::string_view(code, static_cast<size_t>(len)));
    const bool accepted = book != khb::FieldBook::kNone;
    if (accepted || lines.Admit()) {
        RTK_LOGD("HbClient[%d]: Auth Check %s.", client->ChanId(), accepted ? "Succeed" : "Failure");
    }
    return book;
}

CHbManager::OthersLoggedIn CHbManager::OtherLoggedIn(int connId) {
    OthersLoggedIn others;
    for (const ClientPtr& client :
         Collect([connId](int id, const CHbClientAdapter&c) { return id != connId && c.IsAuthed(); })) {
        (client->SendsNoMore() ? others.departed : others.live).push_back(client);
    }
    return others;
}

bool CHbManager::HeldOffBy(const ClientVec& loggedIn, const CHbClientAdapter& client) {
    return std::ranges::any_of(loggedIn, [&](const ClientPtr& other) { return !SamePeer(*other, client); });
}

bool CHbManager::LoginRefusedBeside(const ClientPtr& client) {
    return HeldOffBy(OtherLoggedIn(client->ChanId()).live, *client);
}

CHbManager::ClientPtr CHbManager::EarlierLogin(const CHbClientAdapter& client) {
    const uint64_t mine = client.LoginOrder();
    if (mine == 0) {
        return nullptr;
    }
    ClientVec earlier = Collect([&](int, const CHbClientAdapter& other) {
        const uint64_t order = other.LoginOrder();
        return &other != &client && (other.IsAuthed() || other.LoginWaits()) && order != 0 && order < mine &&
               !SamePeer(other, client);
    });
    std::erase_if(earlier, [](const ClientPtr& other) { return other->SendsNoMore(); });
    return earlier.empty() ? nullptr : earlier.front();
}

void CHbManager::TakeThePlaceOf(const ClientVec& sessions) {
    for (const ClientPtr& session : sessions) {
        session->SetReplaced();
        // One whose peer sent its last and may still read is no longer the
        // link's: writing to it ends, and it closes once what it sent is
        // read and has run.
        if (session->SendsNoMore() && !session->PeerGone()) {
            session->CloseAfterWhatItSent(khb::HB_CLOSE_REPLACED);
        }
    }
}

bool CHbManager::SamePeer(const CHbClientAdapter& a, const CHbClientAdapter& b) {
    return a.GetServerId() == b.GetServerId() && a.GetServerId() != khb::HB_SERVER_SERIAL &&
           a.GetDevInfo() == b.GetDevInfo();
}

bool CHbManager::CheckAuth(int connId, const char* code, int len) {
    const auto login = _slots.LockLogins();
    const ClientPtr client = FindClient(connId);
    if (!client) {
        if (OutsiderLines(connId).Admit()) {
            RTK_LOGE("HbClient[%d] auth fail: not find client", connId);
        }
        return false;
    }
    if (client->IsAuthed()) {
        RTK_LOGD("HbClient[%d] already authenticated", connId);
        return true;
    }
    // A login is judged as when it came: one read while another field book
    // held the login is refused. A connection whose peer sends no more logs
    // in for its own lines alone: no one logged in since holds it off, and
    // once its peer has gone it takes the login from no one.
    const LoginAsRead asRead = ServedLogin(connId);
    if (asRead == LoginAsRead::kRefused) {
        if (OutsiderLines(connId).Admit()) {
            RTK_LOGE("HbClient[%d] auth fail, another device was logged in as its login came, refuse.", connId);
        }
        return false;
    }
    const bool gone = client->PeerGone();
    const OthersLoggedIn loggedIn = OtherLoggedIn(connId);
    const ClientVec& others = client->SendsNoMore() && asRead == LoginAsRead::kLetIn ? ClientVec{} : loggedIn.live;
    if (HeldOffBy(others, *client)) {
        if (OutsiderLines(connId).Admit()) {
            RTK_LOGE("HbClient[%d] auth fail, More than one device authentication request %d, refuse.", connId,
                     static_cast<int>(others.size()));
        }
        return false;
    }
    // Of two logins let in as they came, the earlier goes first while its
    // peer still sends: the later, whose peer sent its last or not, would
    // act after it.
    if (const ClientPtr earlier = EarlierLogin(*client)) {
        if (OutsiderLines(connId).Admit()) {
            RTK_LOGE("HbClient[%d] auth fail, the login of HbClient[%d] came first and its peer still sends, refuse.",
                     connId, earlier->ChanId());
        }
        return false;
    }
    if (code == nullptr || len <= 0) {
        RTK_LOGE("Auth Check Invalid Param.");
        return false;
    }
    switch (client->GetServerId()) {
        case khb::HB_SERVER_BT:
        case khb::HB_SERVER_WIFI: {
            const khb::FieldBook book = CodeMatches(client, code, len);
            const bool accepted = book != khb::FieldBook::kNone;
            // A connection whose peer has gone comes back as no one: its
            // login only lets its own lines run. A live one closes its
            // earlier session that still sends, after what that sent once
            // its peer has ended its sending; one whose peer sent its last is
            // read on, as it.
            if (accepted && !gone) {
                TakeThePlaceOf(others);
                TakeThePlaceOf(loggedIn.departed);
                for (const ClientPtr& old : others) {
                    RTK_LOGI("client<%s> reconnect, close old", old->GetDevInfo().c_str());
                    old->CloseAfterWhatItSent(khb::HB_CLOSE_REPLACED);
                }
            }
            client->SetFieldBook(book);
            client->SetAuth(accepted);
            return accepted;
        }
        case khb::HB_SERVER_SERIAL:
            // The cable is physical access: any code logs the serial client in.
            client->SetFieldBook(khb::FieldBook::kCable);
            client->SetAuth(true);
            _serialForwarding = _serialForwarding || !client->Ended();
            if (!gone) {
                TakeThePlaceOf(loggedIn.departed);
            }
            return true;
        default:
            RTK_LOGE("HbClient[%d] auth fail: server Id[%d] is invalid", connId, client->GetServerId());
            return false;
    }
}

bool CHbManager::CheckAuxAuth(int connId, const char* code, int len) {
    const auto login = _slots.LockLogins();
    const ClientPtr client = FindClient(connId);
    if (!client) {
        if (OutsiderLines(connId).Admit()) {
            RTK_LOGE("HbClient[%d] auth fail: not find client", connId);
        }
        return false;
    }
    if (client->IsAuxiliary()) {
        RTK_LOGD("HbClient[%d] already authenticated aux", connId);
        return true;
    }
    if (HasAuxiliay()) {
        if (OutsiderLines(connId).Admit()) {
            RTK_LOGE("HbClient[%d] auth fail, has auxiliary, refuse.", connId);
        }
        return false;
    }
    if (code == nullptr || len <= 0) {
        RTK_LOGE("Auth Check Invalid Param.");
        return false;
    }
    if (client->GetServerId() > khb::HB_SERVER_WIFI) {
        RTK_LOGE("HbClient[%d] auth fail: server Id[%d] is invalid", connId, client->GetServerId());
        return false;
    }
    const bool accepted = CodeMatches(client, code, len) != khb::FieldBook::kNone;
    client->SetAuxiliaryFlag(accepted);
    return accepted;
}

CHbManager::SlotHoldings CHbManager::SlotHolders() {
    // Those logged in, or whose login waits, whose peer has sent its last
    // are read on beside the slots, as many as there are slots; past that
    // each holds a slot as before, so that what such connections hold stays
    // bounded. One that never logged in holds its slot, to be closed first
    // when a newcomer needs it.
    SlotHoldings holders;
    size_t beside = 0;
    for (const ClientPtr& client : Collect([](int, const CHbClientAdapter& client) {
             return client.GetServerId() != khb::HB_SERVER_SERIAL && !client.Ended();
         })) {
        if (beside < _slots.Count() && client->LoggedIn() && client->SendsNoMore()) {
            ++beside;
        } else {
            holders.push_back({client});
        }
    }
    const auto now = std::chrono::steady_clock::now();
    const auto firstOfItsBook = [&](const CHbClientAdapter& client) {
        return std::ranges::none_of(holders, [&](const SlotHolding& other) {
            const CHbClientAdapter& o = *other.client;
            return &o != &client && !o.IsAuthed() && o.LoginWaits() && o.WaitingBook() == client.WaitingBook() &&
                   std::tuple(o.LoginOrder(), o.AcceptedAt()) < std::tuple(client.LoginOrder(), client.AcceptedAt());
        });
    };
    for (SlotHolding& holder : holders) {
        const CHbClientAdapter& client = *holder.client;
        holder.keeps = client.IsAuthed() || client.IsAuxiliary() || (client.LoginWaits() && firstOfItsBook(client));
        holder.silent = !holder.keeps && !client.HeardFrom() && now - client.AcceptedAt() < kFirstReadGrace;
    }
    return holders;
}

std::optional<CHbManager::ClientPtr> CHbManager::GivesWay(const std::unique_lock<std::mutex>& logins,
                                                          const SlotHoldings& holders) const {
    SlotHoldings silent;
    SlotHoldings settled;
    std::ranges::partition_copy(holders, std::back_inserter(silent), std::back_inserter(settled),
                                &SlotHolding::silent);
    ClientPtr givesWay;
    if (!_slots.MakeRoom(logins, settled, [&](const SlotHolding& holder) { givesWay = holder.client; })) {
        return std::nullopt;
    }
    if (!givesWay && silent.size() >= kSilentMost) {
        givesWay = std::ranges::min(silent, {}, &SlotHolding::AcceptedAt).client;
    }
    return givesWay;
}

std::string CHbManager::WhyNoRoom(const SlotHoldings& holders) {
    const auto count = [&](const auto& of) { return std::to_string(std::ranges::count_if(holders, of)); };
    return "the slots are held by " +
           count([](const SlotHolding& h) { return h.client->IsAuthed() || h.client->IsAuxiliary(); }) +
           " logged in, " + count([](const SlotHolding& h) { return !h.client->IsAuthed() && h.client->LoginWaits(); }) +
           " whose login waits to run";
}

bool CHbManager::MakeRoom(const std::string& peer) {
    // When the holders fill the slots, what they sent is read first (this
    // is the monitor thread, which may not have come to it yet): one whose
    // peer has closed leaves its slot, whether it logged in, holds a page
    // behind a login with a right code or neither, and one that seemed
    // silent shows what it sent. Those read on beside the slots are left to
    // their turn: reading a departed session's rest here would keep the
    // newcomer waiting for what it does not need.
    if (const SlotHoldings holders = SlotHolders(); holders.size() >= _slots.Count()) {
        for (const SlotHolding& holder : holders) {
            holder.client->ReadWaiting();
        }
    }
    const auto logins = _slots.LockLogins();
    // Each round closes one connection, which leaves the holders (its close
    // ends it), or finds one that cannot be closed, until the newcomer
    // finds room; there are no more rounds than holders.
    SlotHoldings holders = SlotHolders();
    for (size_t rounds = holders.size() + 1; rounds > 0; --rounds, holders = SlotHolders()) {
        const std::optional<ClientPtr> givesWay = GivesWay(logins, holders);
        if (!givesWay) {
            break;
        }
        if (!*givesWay) {
            return true;
        }
        const ClientPtr& client = *givesWay;
        // What came of its first read since may be its login: read right
        // before its close, it keeps its slot then, and another gives way.
        const bool waited = client->LoginWaits();
        client->ReadWaiting();
        if (client->Ended() || client->IsAuthed() || client->LoginWaits() != waited) {
            continue;
        }
        if (_roomLines.Admit()) {
            RTK_LOGW("HbClient[%d] %s closed for room, not logged in (%s): a newcomer from %s takes its slot",
                     client->ChanId(), client->GetDevInfo().c_str(),
                     client->LoginWaits()  ? "its login waits behind another of its field book's"
                     : client->HeardFrom() ? "what it sent holds no login with a right code"
                                           : "it has sent nothing yet",
                     peer.c_str());
        }
        // The closed client's one line tells the reason.
        client->Close(khb::HB_CLOSE_NO_LOGIN);
    }
    if (_roomLines.Admit()) {
        RTK_LOGE("Hb client num is exceed, %s refused: %s", peer.c_str(), WhyNoRoom(holders).c_str());
    }
    return false;
}

// ---- Lines about clients ----

bool CHbManager::LoggedWhole(int connId) {
    // The broadcasts name no connection: they are the receiver's own.
    if (connId == HB_CONNID_ALL || connId == HB_CONNID_AUTHED || connId == CONNID_HB_SERIAL) {
        return true;
    }
    // The auxiliary device's code is public: what it sends is anyone's.
    const ClientPtr client = FindClient(connId);
    return client && client->IsAuthed();
}

bool CHbManager::LogsLineAbout(int connId) { return LoggedWhole(connId) || OutsiderLines(connId).Admit(); }

std::optional<std::string> CHbManager::ShownForClient(int connId, std::string_view text) {
    if (LoggedWhole(connId)) {
        return std::string(text);
    }
    return OutsiderLines(connId).Pass(text);
}
