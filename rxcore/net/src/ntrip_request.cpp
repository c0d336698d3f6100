/*
 * Checks NTRIP credentials and builds the request texts from them. The functions keep no state and
 * send nothing. The builders insert their arguments unchanged, so a caller runs the matching
 * Refused check first and sends only if it returns null.
 */
#include "ntrip_request.h"

#include <algorithm>

#include "iobase/cutil.h"

namespace ntrip {
namespace {

constexpr const char* kAgent = "NTRIP KorvanZenta/2.0";

// Printable ASCII without the space, because a space would end the path in a request line.
bool IsTokenByte(unsigned char c) { return c >= 0x21 && c <= 0x7E; }
// Bytes from 0x80 up are not control bytes here, so user names and passwords in UTF-8 pass.
bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// An empty text counts as a token, so an empty mount point is not refused. The cast keeps bytes
// from 0x80 up from turning negative where char is signed.
bool IsToken(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return IsTokenByte(static_cast<unsigned char>(c)); });
}

bool HasControlByte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return IsControlByte(static_cast<unsigned char>(c)); });
}

std::string Base64(const std::string& text) {
    return CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

std::string AuthorizationLine(const std::string& authorization) {
    return authorization.empty() ? std::string() : "Authorization: Basic " + authorization + "\r\n";
}

}  // namespace

const char* RefusedClientField(const std::string* mount, const std::string& user, const std::string& password) {
    if (mount != nullptr && !IsToken(*mount)) {
        return "mount point";
    }
    // Basic authorization splits at the first ':'. User "a:b" with password "c" would be read as
    // user "a" with password "b:c", which is why a colon is refused here but allowed in the
    // password.
    if (user.find(':') != std::string::npos || HasControlByte(user)) {
        return "user name";
    }
    return HasControlByte(password) ? "password" : nullptr;
}

const char* RefusedServerField(const std::string& mount, const std::string& password) {
    if (!IsToken(mount)) {
        return "mount point";
    }
    // The password stands bare between two spaces in the SOURCE line, so a space inside it would
    // shift the fields; hence the stricter token rule.
    return IsToken(password) ? nullptr : "password";
}

std::string StreamRequest(const std::string& mount, const std::string& authorization) {
    // The authorization line brings its own CR LF or is empty, so the last CR LF forms the blank
    // line that ends the header in both cases.
    return "GET /" + mount + " HTTP/1.0\r\nUser-Agent: " + kAgent + "\r\n" + AuthorizationLine(authorization) + "\r\n";
}

std::string TableRequest(const std::string& authorization) {
    return std::string("GET / HTTP/1.0\r\nUser-Agent: ") + kAgent + "\r\n" + AuthorizationLine(authorization) +
           "Accept: */* \r\nConnection: close\r\n\r\n";
}

std::string SourceRequest(const std::string& password, const std::string& mount) {
    return "SOURCE " + password + " /" + mount + "\r\nSource-Agent: " + kAgent + "\r\n\r\n";
}

std::string StreamAuthorization(const std::string& user, const std::string& password) {
    // A user name without a password, or the reverse, gives no authorization at all, unlike
    // TableAuthorization.
    return user.empty() || password.empty() ? std::string() : Base64(user + ":" + password);
}

std::string TableAuthorization(const std::string& user, const std::string& password) {
    // User "u" without a password gives "u:", a password "p" alone gives "p" without a colon, and
    // both give "u:p".
    const std::string credentials = user.empty() ? password : user + ":" + password;
    return credentials.empty() ? std::string() : Base64(credentials);
}

}  // namespace ntrip
