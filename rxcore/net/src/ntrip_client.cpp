/*
 * Runs the client side of a link to an NTRIP caster: connects a channel, asks for a mount point or
 * the source table, and passes GGA sentences and other data upward once the stream runs. Settings,
 * the last GGA and the link state are guarded by _link.mutex, and methods ending in Locked expect
 * it held. A start has three steps: prepare under the mutex, talk on the wire without it, settle
 * under it again. The settle step asks the link whether the connection is still the one the talk
 * began on. The caster and the channel must be set before Connect, and Connect must come before a
 * start.
 */
#include "net/ntrip_client.h"

#include <chrono>
#include <string_view>

#include "config/disk_manager.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "ntrip_request.h"
#include "taskkit/comm_func.h"

namespace {

constexpr int kReplySize = 1024;
constexpr int kTableChunkSize = 8192;
// Split at commas and counted from the sentence name as 0, field 6 of a GGA is the fix quality,
// where "0" means no fix.
constexpr int kGgaQualityField = 6;
constexpr int kDumpDirMode = 0776;
constexpr std::string_view kStreamAccepted = "ICY 200 OK";
constexpr std::string_view kLineEnd = "\r\n";

// The status line of a reply that accepts the request, and where the stream
// data begins: behind the line's CR LF (the end of the reply without one).
struct AcceptedReply {
    std::string_view status;
    size_t streamStart;
};

// For "ICY 200 OK", CR LF and "ABC" with status 0, the line end is found at 10, so the status is
// the first 10 bytes and streamStart is 12, which leaves "ABC" as stream data. With no line end,
// streamStart equals the reply's size and no byte counts as stream data.
AcceptedReply SplitAccepted(std::string_view reply, size_t status) {
    const size_t end = reply.find(kLineEnd, status);
    if (end == std::string_view::npos) {
        return {reply.substr(status), reply.size()};
    }
    return {reply.substr(status, end - status), end + kLineEnd.size()};
}

// The limit a source table being read has passed: "size", "time" or none.
const char* PassedLimit(size_t size, std::chrono::steady_clock::time_point deadline) {
    // A table of exactly kMaxSourceTable bytes is still allowed. Size is tested first, so it is
    // the limit named when both are passed.
    if (size > CNtripClient::kMaxSourceTable) {
        return "size";
    }
    return std::chrono::steady_clock::now() >= deadline ? "time" : nullptr;
}

}  // namespace

CNtripClient::CNtripClient(const NtripTimeouts& timeouts) : _timeouts(timeouts) {}

// The link takes ownership of io: it closes the channel it had and keeps the new one in a shared
// pointer, so the caller must not delete it.
void CNtripClient::SetDataIo(CBaseIo* io) {
    const std::lock_guard lock(_link.mutex);
    _link.SetDataIo(io);
}

void CNtripClient::SetLocalIface(const std::string& iface, unsigned short port) {
    const std::lock_guard lock(_link.mutex);
    _localIface = iface;
    _localPort = port;
}

// The channel is not closed here, but SetCaster moves the state to NTRIP_STAT_CASTER_SET, so
// writes are turned down until a new connect and start. With ntrip false the link is raw: no
// request is sent and no reply is awaited.
void CNtripClient::SetNtripCaster(const std::string& addr, unsigned short port, const std::string& mount,
                                  const std::string& user, const std::string& password, bool sendGga, bool ntrip) {
    {
        const std::lock_guard lock(_link.mutex);
        _link.SetCaster(addr, port);
        _mount = mount;
        _user = user;
        _password = password;
        _sendGga = sendGga;
        _ntrip = ntrip;
    }
    // Logged from the arguments after the mutex is released; the user name and password stay out
    // of the line.
    RTK_LOGI("Ntrip Caster, Addr: %s, Port: %d, Mount: %s", addr.c_str(), port, mount.c_str());
}

int CNtripClient::Prepare() {
    const std::lock_guard lock(_link.mutex);
    return _link.Prepare();
}

int CNtripClient::DnsResolve(std::string& addr) {
    const std::lock_guard lock(_link.mutex);
    _link.DnsResolve(addr);
    return 0;
}

bool CNtripClient::OnConnection(uint64_t origin) {
    const std::lock_guard lock(_link.mutex);
    return _link.OnConnection(origin);
}

// Gives the address as it was configured, not the resolved one that Connect prefers.
int CNtripClient::GetPeerAddr(std::string& addr, unsigned short& port) {
    const std::lock_guard lock(_link.mutex);
    addr = _link.CasterAddress();
    port = _link.Port();
    return 0;
}

// Returns 0 only when the connection stands at once. A pending connect also returns -1, but leaves
// the state at NTRIP_STAT_IO_OPEN, whereas a failed one sets NTRIP_STAT_CLOSED; a caller has to
// look at the state to tell them apart.
int CNtripClient::Connect() {
    RTK_LOGI("ntrip connect...");
    const std::lock_guard lock(_link.mutex);
    switch (_link.Connect(_localIface, _localPort)) {
        case NtripLink::Connected::kAtOnce:
            break;
        case NtripLink::Connected::kPending:
            RTK_LOGI("ntrip connect state: %d.", _link.State());
            return -1;
        case NtripLink::Connected::kOpenFailed:
            RTK_LOGE("Ntrip open failed.");
            return -1;
        case NtripLink::Connected::kFailed:
            RTK_LOGE("tcp connection closed.");
            return -1;
        case NtripLink::Connected::kNoChannel:
        case NtripLink::Connected::kNoAddress:
            return -1;
    }
    RTK_LOGI("ntrip connect state: %d.", _link.State());
    return 0;
}

int CNtripClient::StartStream() { return Start(false); }

// The start for a caller that has no GGA of its own to send afterwards: it runs only while the
// state is NTRIP_STAT_CONNECTING, and on acceptance it uploads the stored GGA itself.
int CNtripClient::StartWaiting() {
    // Without a line for a stream started meanwhile (the start checks again
    // under the mutex).
    if (_link.State() != NTRIP_STAT_CONNECTING) {
        return -1;
    }
    return Start(true);
}

// Talk can block for several timeouts, so it runs between two holds of the mutex, and a Disconnect
// or a new GGA need not wait for it. A value from PrepareStartLocked means that no exchange was
// begun, so there is none to settle.
int CNtripClient::Start(bool waiting) {
    RTK_LOGI("Start Stream...");
    StartTalk talk;
    talk.waiting = waiting;
    {
        const std::lock_guard lock(_link.mutex);
        if (const std::optional<int> done = PrepareStartLocked(talk)) {
            return *done;
        }
    }
    Talk(talk);
    const std::lock_guard lock(_link.mutex);
    return SettleStartLocked(talk);
}

// A returned value ends the start: refused, still waiting for a fix, or already streaming. With
// nullopt the talk is filled in and an exchange is open, which SettleStartLocked must end, or
// later starts are turned away as under way.
std::optional<int> CNtripClient::PrepareStartLocked(StartTalk& talk) {
    if (talk.waiting && _link.State() != NTRIP_STAT_CONNECTING) {
        return -1;
    }
    // Two talks on one channel could take each other's replies, so the second gives up and leaves
    // the state as it is.
    if (_link.Exchanging()) {
        RTK_LOGI("Ntrip exchange under way, return.");
        return -1;
    }
    if (!_link.ChannelConnected()) {
        _link.CloseChannel();
        _link.SetState(NTRIP_STAT_CLOSED);
        RTK_LOGE("Ntrip is NOT open, return.");
        return -1;
    }
    // Set before the checks below: a link that stops to wait for a fix stays in this state, and
    // that is what makes UpdateNmeaGGA and PushData try the start again.
    _link.SetState(NTRIP_STAT_CONNECTING);
    if (_ntrip) {
        if (const char* field = ntrip::RefusedClientField(&_mount, _user, _password)) {
            return RefuseLocked(field);
        }
        // Before the greeting and the dump: a link waiting for its fix puts
        // nothing on the wire and opens no file each time a GGA comes.
        if (_sendGga && !HasFixedGga()) {
            RTK_LOGI("Wait for NMEA GGA, return.");
            return -1;
        }
    }
    // Applied before the talk, so that stream bytes arriving together with the reply can be dumped
    // too. Each start that gets here closes the old dump and names a new one.
    if (_dump) {
        ApplyDumpLocked(true);
    }
    // A raw link without a greeting has nothing to say, so it streams without an exchange.
    if (!_ntrip && _greetingLength == 0) {
        return StreamLocked();
    }
    // Copied because Talk reads it without the mutex, while SetOnData may change _greeting.
    talk.greeting.assign(_greeting, static_cast<size_t>(_greetingLength));
    if (_ntrip) {
        const std::string authorization = ntrip::StreamAuthorization(_user, _password);
        talk.request = ntrip::StreamRequest(_mount, authorization);
        // The same request with the credentials masked, kept only for the log line in Talk.
        talk.shown = ntrip::StreamRequest(_mount, authorization.empty() ? "" : ntrip::kMaskedAuthorization);
    }
    // Not null here: no exchange is open and a connected channel exists, both checked above under
    // this same hold. The shared pointer keeps the channel alive if SetDataIo replaces it during
    // the talk.
    talk.channel = _link.BeginExchange();
    return std::nullopt;
}

// Runs without the mutex, so it uses just the talk, its channel and the timeouts. It records an
// outcome and leaves each change of the link's state to SettleStartLocked.
void CNtripClient::Talk(StartTalk& talk) const {
    using Outcome = StartTalk::Outcome;
    CBaseIo& channel = *talk.channel;
    if (!talk.greeting.empty() && channel.TimedWrite(talk.greeting.data(), static_cast<int>(talk.greeting.size()),
                                                     _timeouts.greetingWriteUs) < 1) {
        talk.outcome = Outcome::kGreetingFailed;
        return;
    }
    // Only a raw link has no request; its talk ends with the greeting and no reply is read.
    if (talk.request.empty()) {
        talk.outcome = Outcome::kGreeted;
        return;
    }
    if (channel.TimedWrite(talk.request.data(), static_cast<int>(talk.request.size()), _timeouts.requestWriteUs) < 1) {
        talk.outcome = Outcome::kRequestFailed;
        return;
    }
    RTK_LOGI("[send]: %s", talk.shown.c_str());
    char reply[kReplySize];
    // One read of at most 1023 bytes. The count is carried along, so binary stream bytes behind
    // the status line, zeros included, survive the copy into the talk.
    const int count = channel.TimedRead(reply, kReplySize - 1, _timeouts.replyReadUs);
    if (count < 1) {
        talk.outcome = Outcome::kNoReply;
        return;
    }
    talk.reply.assign(reply, static_cast<size_t>(count));
    talk.outcome = Outcome::kReplied;
}

int CNtripClient::SettleStartLocked(const StartTalk& talk) {
    using Outcome = StartTalk::Outcome;
    // Comes first for every outcome, since it also clears the exchange flag. When it reports a
    // changed connection, the state now belongs to the newer one and must not be touched.
    if (!_link.EndExchange()) {
        // Closed or connected again meanwhile: what came is not this link's.
        RTK_LOGE("Ntrip start stream failed, return.");
        return -1;
    }
    switch (talk.outcome) {
        case Outcome::kGreetingFailed:
            _link.CloseChannel();
            _link.SetState(NTRIP_STAT_CLOSED);
            RTK_LOGE("Ondata write failed, return.");
            return -1;
        case Outcome::kGreeted:
            return StreamLocked();
        // A failed request or a missing reply leaves the channel open and the state at
        // NTRIP_STAT_CONNECTING, so the next GGA or push tries again; a failed greeting closes the
        // link.
        case Outcome::kRequestFailed:
            RTK_LOGE("Ntrip is NOT open, return.");
            return -1;
        case Outcome::kNoReply:
            RTK_LOGE("Ntrip start stream failed, return.");
            return -1;
        case Outcome::kReplied:
            break;
    }
    return AcceptLocked(talk.reply, talk.waiting);
}

// The argument is the name of the refused credential, not its value, so the log line does not
// reveal it. The closed state also stops later GGAs from repeating a start that would be refused
// again.
int CNtripClient::RefuseLocked(const char* field) {
    _link.CloseChannel();
    _link.SetState(NTRIP_STAT_CLOSED);
    RTK_LOGE("Ntrip %s refused: it may not be sent, close.", field);
    return -1;
}

// An empty quality field counts as no fix, just as "0" does; other values such as "1" or "4" let
// the start go on.
bool CNtripClient::HasFixedGga() const {
    const std::string quality = CUtil::GetField(_lastGga, kGgaQualityField, ",");
    return !quality.empty() && quality != "0";
}

// The accepting text may stand anywhere in the reply, and bytes before it are ignored. A reply
// without it, such as a source table sent for an unknown mount point, closes the link.
int CNtripClient::AcceptLocked(std::string_view reply, bool waiting) {
    const size_t status = reply.find(kStreamAccepted);
    if (status == std::string_view::npos) {
        _link.CloseChannel();
        _link.SetState(NTRIP_STAT_CLOSED);
        RTK_LOGE("[rec]: %s", CCommFunc::Printable(reply).c_str());
        RTK_LOGE("Ntrip start stream failed, return.");
        return -1;
    }
    // Stream bytes that came in the reply's read are the stream's first:
    // they go on before the monitor reads the rest.
    const AcceptedReply accepted = SplitAccepted(reply, status);
    if (accepted.streamStart < reply.size()) {
        CBaseIo* channel = _link.Channel();
        const char* behind = reply.data() + accepted.streamStart;
        const int length = static_cast<int>(reply.size() - accepted.streamStart);
        if (channel->IsDump()) {
            channel->DumpData(behind, length);
        }
        channel->Dispatch(behind, length);
    }
    StreamLocked();
    RTK_LOGI("[rec]: %s", CCommFunc::Printable(accepted.status).c_str());
    // Under the same hold of the mutex: a GGA that comes after finds the
    // link streaming and uploads itself, so none goes twice or is skipped.
    if (waiting && !_lastGga.empty()) {
        WriteStreamingLocked(_lastGga.data(), static_cast<int>(_lastGga.size()), true);
    }
    return 0;
}

// From here the monitor reads the channel, and the state opens the way for WriteStreamingLocked.
// The caller must have made sure that a channel exists.
int CNtripClient::StreamLocked() {
    _link.Channel()->SetAsync(IO_WAIT_READ, true);
    _link.SetState(NTRIP_STAT_STREAMING);
    return 0;
}

// Follows the same three steps as Start. Returns 0 once the request was written and the reading
// ended within its limits, even if no byte came. What arrives is appended to the table, which is
// cleared if the connection changed or a limit was passed.
int CNtripClient::RequestSrcTbl(std::string& table) {
    RTK_LOGI("request source table...");
    std::shared_ptr<CBaseIo> channel;
    std::string request;
    unsigned int watched = 0;
    {
        const std::lock_guard lock(_link.mutex);
        if (!_ntrip) {
            RTK_LOGE("Not a Ntrip connection, return.");
            return -1;
        }
        if (_link.Exchanging()) {
            RTK_LOGI("Ntrip exchange under way, return.");
            return -1;
        }
        if (!_link.ChannelConnected()) {
            RTK_LOGE("Ntrip is closed, return.");
            return -1;
        }
        // The table request names no mount point, so none is checked.
        if (const char* field = ntrip::RefusedClientField(nullptr, _user, _password)) {
            return RefuseLocked(field);
        }
        const std::string authorization = ntrip::TableAuthorization(_user, _password);
        request = ntrip::TableRequest(authorization);
        channel = _link.BeginExchange();
        // The monitor must not take the reply away.
        watched = channel->GetAsync();
        channel->SetAsync(IO_WAIT_READ | IO_WAIT_WRITE, false);
        const std::string shown = ntrip::TableRequest(authorization.empty() ? "" : ntrip::kMaskedAuthorization);
        RTK_LOGI("source table request text: %s", shown.c_str());
    }
    const bool written =
        channel->TimedWrite(request.data(), static_cast<int>(request.size()), _timeouts.tableWriteUs) > 0;
    const char* exceeded = written ? ReadTable(*channel, table) : nullptr;
    const std::lock_guard lock(_link.mutex);
    // On a changed connection the saved flags are not restored, because the watching is by then
    // the newer connection's business.
    if (!_link.EndExchange()) {
        RTK_LOGE("Ntrip is closed, return.");
        table.clear();
        return -1;
    }
    // The rest of an oversized or slow table may still be on its way and would be taken for other
    // data later, so the link is closed. The size is logged before the table is cleared.
    if (exceeded != nullptr) {
        RTK_LOGE("source table past its %s limit after %zu bytes, close.", exceeded, table.size());
        table.clear();
        _link.CloseChannel();
        _link.SetState(NTRIP_STAT_CLOSED);
        return -1;
    }
    channel->SetAsync(static_cast<int>(watched), true);
    return written ? 0 : -1;
}

// A read that brings nothing ends the table, whether by timeout, close or error. The read timeout
// bounds one pause, and the deadline bounds a caster that keeps sending small pieces. Limits are
// checked after each chunk, so the table can pass the size limit by at most one chunk of 8192
// bytes. Bytes already in the table count as well.
const char* CNtripClient::ReadTable(CBaseIo& channel, std::string& table) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(_timeouts.tableTotalUs);
    char chunk[kTableChunkSize];
    for (int count; (count = channel.TimedRead(chunk, kTableChunkSize, _timeouts.tableReadUs)) > 0;) {
        table.append(chunk, static_cast<size_t>(count));
        if (const char* exceeded = PassedLimit(table.size(), deadline)) {
            return exceeded;
        }
    }
    return nullptr;
}

// Without a channel this returns 0 and leaves the table alone. A connect that is still pending
// returns -1 and no table is asked for.
int CNtripClient::ResetSrcTbl(std::string& table) {
    RTK_LOGI("Reset ntrip source table request...");
    if (!CloseForReconnect()) {
        return 0;
    }
    const int connected = Connect();
    return connected == 0 ? RequestSrcTbl(table) : connected;
}

int CNtripClient::UpdateNmeaGGA(const std::string& gga) {
    {
        const std::lock_guard lock(_link.mutex);
        // Stored before a start is tried, since HasFixedGga and the upload after a waiting start
        // read it from here.
        _lastGga = gga;
    }
    if (_link.State() == NTRIP_STAT_CONNECTING && !RunDueStart()) {
        return -1;  // the start uploads the last GGA once it streams
    }
    return WriteStreaming(gga.data(), static_cast<int>(gga.size()), true);
}

// Unlike a GGA, the data is not kept: if the start is handed off, this returns -1 and the bytes
// are dropped.
int CNtripClient::PushData(const char* data, int len) {
    if (data == nullptr || len < 1) {
        return -1;
    }
    if (_link.State() == NTRIP_STAT_CONNECTING && !RunDueStart()) {
        return -1;
    }
    return WriteStreaming(data, len, false);
}

void CNtripClient::SetStartHandOff(std::function<void()> start) {
    const std::lock_guard lock(_link.mutex);
    _startHandOff = std::move(start);
}

// False means the start was handed to someone else and the caller must not write now. True means
// it ran within this call, whether or not it succeeded; the write that follows checks the state
// itself.
bool CNtripClient::RunDueStart() {
    std::function<void()> handOff;
    {
        const std::lock_guard lock(_link.mutex);
        // Called from a copy with the mutex released, because a hand-off may end in StartWaiting,
        // which locks it again.
        handOff = _startHandOff;
    }
    if (handOff) {
        handOff();
        return false;
    }
    StartStream();
    return true;
}

int CNtripClient::WriteStreaming(const char* data, int len, bool gga) {
    const std::lock_guard lock(_link.mutex);
    return WriteStreamingLocked(data, len, gga);
}

// The _sendGga switch holds back only GGA sentences, not pushed data. A write that moves no byte
// closes the link, so later calls return -1 until it is connected and started again.
int CNtripClient::WriteStreamingLocked(const char* data, int len, bool gga) {
    if (len < 1 || (gga && !_sendGga) || _link.State() != NTRIP_STAT_STREAMING || !_link.ChannelConnected()) {
        return -1;
    }
    if (gga) {
        RTK_LOGI("update nmea to caster.");
    }
    const int written = _link.WriteOrClose(data, len, _timeouts.dataWriteUs);
    if (written < 1) {
        RTK_LOGE("%s", gga ? "NMEA update failed. close..." : "Push data failed. close...");
    } else if (gga) {
        RTK_LOGI("update %d bytes nmea data.", written);
    }
    return written;
}

// Each step locks for itself, so other calls may come in between. The stream is started only if
// the connect succeeded at once; a pending one returns -1.
int CNtripClient::Reset() {
    RTK_LOGI("Reset Ntrip Client...");
    if (!CloseForReconnect()) {
        return 0;
    }
    const int connected = Connect();
    return connected == 0 ? StartStream() : connected;
}

int CNtripClient::Close() {
    RTK_LOGI("Close Ntrip Client...");
    CloseForReconnect();
    return 0;
}

// Returns false when there is no channel, which tells the reset methods to skip the connect.
// Closing also makes an exchange under way find its connection changed.
bool CNtripClient::CloseForReconnect() {
    const std::lock_guard lock(_link.mutex);
    if (_link.Channel() == nullptr) {
        return false;
    }
    _link.StopWatching();
    _link.CloseChannel();
    _link.SetState(NTRIP_STAT_CLOSED);
    return true;
}

// Unlike Close, this sets the closed state even when there is no channel.
int CNtripClient::Disconnect() {
    const std::lock_guard lock(_link.mutex);
    _link.CloseChannel();
    _link.StopWatching();
    _link.SetState(NTRIP_STAT_CLOSED);
    return 0;
}

bool CNtripClient::IsDataIoConnect() {
    const std::lock_guard lock(_link.mutex);
    return _link.ChannelConnected();
}

// The wish is kept in _dump. Switching off takes effect at once, while switching on before the
// link is past NTRIP_STAT_IO_OPEN waits for the next start to open the file. The comparison relies
// on the order of the state values.
void CNtripClient::LogDump(bool on, std::string /*name*/) {
    const std::lock_guard lock(_link.mutex);
    _dump = on;
    if (!on || _link.State() > NTRIP_STAT_IO_OPEN) {
        ApplyDumpLocked(on);
    }
}

void CNtripClient::ApplyDumpLocked(bool on) {
    CBaseIo* channel = _link.Channel();
    if (channel == nullptr) {
        return;
    }
    // Off first: a dump that is on keeps its file otherwise.
    channel->LogDump(false, {});
    if (!on) {
        return;
    }
    const std::string directory = CDiskManager::GetNtripDumpPath();
    CUtil::CreateDir(directory.c_str(), true, kDumpDirMode);
    channel->LogDump(true, directory + "/NTRIP_" + CUtil::GetTimeTag(true, true, "-") + ".bin");
}

// Decodes the hex text into the bytes sent ahead of the request at the next start. A length of 0
// means no greeting.
void CNtripClient::SetOnData(std::string hex) {
    const std::lock_guard lock(_link.mutex);
    _greetingLength = CUtil::HexStrToData(hex, _greeting, kGreetingSize);
}
