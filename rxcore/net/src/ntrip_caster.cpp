// The NTRIP caster's side of the network server: the settings, the answer
// to each request of a connection (source table, "ICY 200 OK" or 401) and
// the source table.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "iobase/cutil.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "net/caster_request.h"
#include "net/net_client.h"
#include "net/net_server.h"
#include "secret_compare.h"
#include "taskkit/comm_func.h"

namespace {

constexpr const char* kAnswerOk = "ICY 200 OK\r\n";
constexpr const char* kAnswerUnauthorized = "HTTP/1.0 401 Unauthorized\r\n";
constexpr const char* kServerLine = "Server: KorvanZenta/1.0.0\r\n";
// Appended to the mount point, hence the leading semicolon.
constexpr const char* kStrFields =
    ";ZENTA;RTCM 3.0;1,2,3,6,9,16;2;GPS+GLONASS+BDS+GALILEO;Misc;CHN;0.0;0.0;0;0;Zenta;none;B;N;5000;Korvan GNSS Inc.";
// Must equal the size of the text fields in ntripcastcfg_tag: CopyCfgText takes an array of
// exactly this length and would not compile with another.
constexpr size_t kCfgTextMax = 32;

// Gives empty text if the time cannot be converted.
std::string LocalDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = {};
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(text, sizeof text, "%Y/%m/%d %T", &local);
    }
    return text;
}

void CopyCfgText(char (&field)[kCfgTextMax], const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), kCfgTextMax));
}

}  // namespace

void CNetServer::SetNtripCast(const std::string& mount, const std::string& user, const std::string& password) {
    const std::lock_guard lock(_settingsMutex);
    _caster = CasterSettings{mount, user, password, true};
}

// A copy taken under the lock, so callers compare and build text without holding it and see mount,
// user and password from the same SetNtripCast call.
CNetServer::CasterSettings CNetServer::Settings() {
    const std::lock_guard lock(_settingsMutex);
    return _caster;
}

void CNetServer::GetNtripCastCfg(ntripcastcfg_tag& cfg) {
    const CasterSettings settings = Settings();
    // Zeroed first, as CopyCfgText writes no terminating zero after a shorter text.
    cfg = ntripcastcfg_tag{};
    cfg.open = IsOpen() ? 1 : 0;
    cfg.port = _port;
    CopyCfgText(cfg.mountPoint, settings.mount);
    CopyCfgText(cfg.user, settings.user);
    CopyCfgText(cfg.password, settings.password);
}

// Compares encoded forms, so nothing the client sent is decoded here: with user and pass as
// settings, the pair user:pass becomes dXNlcjpwYXNz, which the request must carry. Without
// settings each request is refused; with settings but an empty user or password each one is
// accepted.
bool CNetServer::CredentialsAccepted(const std::string& credentials) {
    const CasterSettings settings = Settings();
    if (!settings.given) {
        // exchange gives the old value, so the warning appears once per server even if requests
        // race.
        if (!_warnedNoSettings.exchange(true)) {
            RTK_LOGW("NtripCast has no user settings: every request is refused.");
        }
        return false;
    }
    if (settings.user.empty() || settings.password.empty()) {
        return true;
    }
    const std::string pair = settings.user + ":" + settings.password;
    const std::string expected =
        CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(pair.data()), static_cast<int>(pair.size()));
    return rx::net::EqualWithoutEarlyExit(credentials, expected);
}

// True only when the client is logged in by the end. The mount point is checked before the
// credentials: a missing or different one is answered with the source table, whatever login came
// with it.
bool CNetServer::CheckAuthNtrip(int id, const char* text, int length) {
    if (text == nullptr || length < 1) {
        return false;
    }
    if (IsAuthed(id)) {
        RTK_LOGI("already authenticated %d", id);
        return true;
    }
    const std::string_view request(text, static_cast<size_t>(length));
    // A rover not yet accepted may be anyone: what it sends reaches the log
    // clipped, and only while the budget for such lines lasts.
    if (const auto shown = _outsiderLines.Pass(CCommFunc::Printable(rx::net::MaskCredentials(request)))) {
        RTK_LOGI("[%d]==>NtripCast: %s", id, shown->c_str());
    }
    const rx::net::NtripRequest asked = rx::net::ReadNtripRequest(request);
    if (asked.mountPoint.empty() || asked.mountPoint != Settings().mount) {
        SendSrcTbl(id);
        return false;
    }
    const bool accepted = CredentialsAccepted(asked.credentials);
    // An NTRIP 1.0 rover takes every byte after the status line as stream
    // data; the refusal is an HTTP head and ends with its blank line.
    const std::string answer = accepted ? std::string(kAnswerOk)
                                        : std::string(kAnswerUnauthorized) + kServerLine + LocalDateTime() + "\r\n\r\n";
    Answer(id, answer, accepted);
    if (accepted || _outsiderLines.Admit()) {
        RTK_LOGI("NtripCast==>: %s", answer.c_str());
    }
    // Answer sets the login only if the write succeeded, so the state is asked again instead of
    // relying on accepted alone.
    return accepted && IsAuthed(id);
}

// The record is built first because its size goes into the head; a mount of BASE1 makes it start
// with STR;BASE1;ZENTA. It is sent without logging the client in, so Answer applies its limit and
// may disconnect a client that keeps asking.
void CNetServer::SendSrcTbl(int id) {
    const std::string record = "STR;" + Settings().mount + kStrFields + "\r\n";
    const std::string table = std::string("SOURCETABLE 200 OK\r\n") + kServerLine + "Content-Type: text/plain\r\n" +
                              LocalDateTime() + "\r\nContent-Length: " + std::to_string(record.size()) + "\r\n\r\n" +
                              record + "ENDSOURCETABLE\r\n";
    Answer(id, table, false);
}
