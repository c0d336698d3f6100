#pragma once

#include <string>

// The texts the NTRIP links put on the wire, and the checks of the stored
// credentials that go into them. The credentials come from stores that keep
// any text; a byte that would end a header line or a field must never reach
// the wire.
namespace ntrip {

// The name of the first credential that may not be sent ("mount point",
// "user name", "password"); null when all may. The mount point is a path
// token of the bytes 0x21 to 0x7E; the client's user name holds no ':' and
// no control byte, its password no control byte.
const char* RefusedClientField(const std::string* mount, const std::string& user, const std::string& password);
// The same for the server, which sends its password raw: mount point and
// password of the bytes 0x21 to 0x7E.
const char* RefusedServerField(const std::string& mount, const std::string& password);

// The client's GET of a mount point (an empty authorization leaves out the
// Authorization line).
std::string StreamRequest(const std::string& mount, const std::string& authorization);
// The client's GET of the source table.
std::string TableRequest(const std::string& authorization);
// The server's SOURCE login.
std::string SourceRequest(const std::string& password, const std::string& mount);

// Base64 of "user:password" when both are set, else empty.
std::string StreamAuthorization(const std::string& user, const std::string& password);
// Base64 of the user name followed by ':' when one is set and the password
// when one is set; empty when both are empty.
std::string TableAuthorization(const std::string& user, const std::string& password);
// What a log line shows in place of the credentials.
inline constexpr const char* kMaskedAuthorization = "***";

}  // namespace ntrip
