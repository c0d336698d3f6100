/*
 * Talks to a server over a socket and cuts the bytes that come back into typed items. ReadRaw
 * takes bytes from the descriptor, ReadMore feeds them to the reader, and finished items queue in
 * _ready, from which Next hands them out in order. The reader works from the front of _held and
 * leaves an incomplete item there until more bytes come. Lines and binary frames with a wrong
 * checksum are still delivered, marked as not checked. ReadBytes goes past the reader, so the
 * bytes it takes never become items.
 */
#include "testkit/fieldbook_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxLine = 65536;  // a longer "line" is taken as unknown bytes
constexpr size_t kFrameHead = 10;   // bytes that tell a frame's length
constexpr size_t kFrameCrc = 4;
constexpr unsigned char kSync1 = 0xAA;
constexpr unsigned char kSync2 = 0x44;
constexpr unsigned char kLogSync3 = 0x12;
constexpr unsigned char kMakerSync3 = 0xCC;
constexpr unsigned char kRtcm3Preamble = 0xD3;
constexpr size_t kRtcm3Head = 3;  // preamble, 6 reserved bits zero, 10-bit length
constexpr size_t kRtcm3Crc = 3;
constexpr size_t kReportCrcDigits = 8;
constexpr size_t kNmeaSumDigits = 2;

// Table for the reflected CRC-32, built at compile time. Entry 0x80 shows the steps: seven shifts
// bring it to 1, and the eighth shifts that bit out and leaves 0xEDB88320.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// char may be signed, so without the cast a byte such as 0xAA could turn negative and match no
// sync constant. The caller makes sure that the position exists.
uint8_t Byte(std::string_view bytes, size_t at) { return static_cast<uint8_t>(bytes[at]); }

// Little-endian, read from the last byte down: 2C 01 gives 0x012C, which is 300. The result holds
// at most four bytes.
uint32_t Le(std::string_view bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = size; i-- > 0;) {
        value = value << 8 | Byte(bytes, at + i);
    }
    return value;
}

// CRC-24Q (polynomial 0x1864CFB, no reflection), as RTCM 3 frames carry it.
uint32_t Crc24q(std::string_view bytes) {
    uint32_t crc = 0;
    for (const char c : bytes) {
        crc ^= static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16;
        for (int bit = 0; bit < 8; ++bit) {
            // Bit 24 of the polynomial cancels the bit that the shift carries out, so the register
            // stays within 24 bits.
            crc = (crc & 0x800000u) != 0 ? (crc << 1) ^ 0x1864CFBu : crc << 1;
        }
    }
    return crc & 0xFFFFFFu;
}

// Big-endian counterpart of Le, for the fields of RTCM 3 frames.
uint32_t Be(std::string_view bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value = value << 8 | Byte(bytes, at + i);
    }
    return value;
}

// Must name the same bytes as the cases in CutOne; one missing here would be swallowed by an
// unknown run instead of starting an item.
bool StartsItem(uint8_t c) { return c == '<' || c == '#' || c == '$' || c == kSync1 || c == kRtcm3Preamble; }

// Empty input or any other character gives no value. Overflow is not checked: the callers pass two
// or eight digits, and eight just fill 32 bits.
std::optional<uint32_t> Hex(std::string_view digits, bool lowerOnly) {
    if (digits.empty()) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (!lowerOnly && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

// A line without its line end: lead character, body, '*', digits.
bool ChecksumRight(std::string_view line, size_t digits, bool lowerOnly, uint32_t (*sum)(std::string_view)) {
    // The shortest line is a lead character, '*' and the digits. For "$GP*17" with two digits, the
    // star is at index 3, the body is "GP", and 0x47 xor 0x50 is 0x17, so it is right.
    if (line.size() < 2 + digits || line[line.size() - digits - 1] != '*') {
        return false;
    }
    const std::string_view body = line.substr(1, line.size() - digits - 2);
    const std::optional<uint32_t> given = Hex(line.substr(line.size() - digits), lowerOnly);
    return given && *given == sum(body);
}

uint32_t NmeaSum(std::string_view body) {
    uint32_t sum = 0;
    for (const char c : body) {
        sum ^= static_cast<uint8_t>(c);
    }
    return sum;
}

void Throw(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

sockaddr_in Ipv4(const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        // inet_pton returns 0 for malformed text without setting errno, and Throw builds its
        // exception from errno.
        errno = EINVAL;
        Throw("not a dotted IPv4 address");
    }
    return address;
}

}  // namespace

// Starts at 0 and does not invert the result, unlike the CRC-32 of zip files, so a library crc32
// with its usual start gives other values. Empty input gives 0.
uint32_t FieldBookCrc32(std::string_view bytes) {
    uint32_t crc = 0;
    for (const char c : bytes) {
        crc = kCrcTable[(crc ^ static_cast<uint8_t>(c)) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}

// Skips the '$' and two characters, then takes three: "$GPGGA,..." gives "GGA". Text before the
// '$' is ignored, and a line with fewer than seven characters from the '$' on is left out.
std::vector<std::string> NmeaSentenceTypes(const std::string& bytes) {
    std::vector<std::string> types;
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
        if (const size_t dollar = line.find('$'); dollar != std::string::npos && line.size() > dollar + 6) {
            types.push_back(line.substr(dollar + 3, 3));
        }
    }
    return types;
}

// The prefix is hashed before the base, the reverse of the parameter order, and the code is
// written in decimal.
std::string LoginCode(std::string_view base, std::string_view prefix) {
    std::string text(prefix);
    text.append(base);
    return std::to_string(FieldBookCrc32(text));
}

// ---- Items ----

std::string FieldBookItem::Line() const {
    std::string_view line(bytes);
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return std::string(line);
}

std::string FieldBookItem::Body() const {
    switch (kind) {
        case Kind::kAck:
            return Line().substr(1);
        case Kind::kReport:
        case Kind::kNmea: {
            const std::string line = Line();
            // Searching from the end finds the star of the checksum even if the body holds another
            // one.
            const size_t star = line.rfind('*');
            return star == std::string::npos ? line.substr(1) : line.substr(1, star - 1);
        }
        case Kind::kBinaryLog:
        case Kind::kMakerFrame: {
            // Byte 3 is the header's length. CutFrame emits header, body and four CRC bytes, so
            // for its items this subtraction leaves just the body's length.
            const size_t header = Byte(bytes, 3);
            return bytes.substr(header, bytes.size() - header - kFrameCrc);
        }
        case Kind::kRtcm3:
            return bytes.substr(kRtcm3Head, bytes.size() - kRtcm3Head - kRtcm3Crc);
        case Kind::kUnknown:
            break;
    }
    return bytes;
}

uint16_t FieldBookItem::MessageId() const {
    switch (kind) {
        case Kind::kBinaryLog:
        case Kind::kMakerFrame:
            return static_cast<uint16_t>(Le(bytes, 4, 2));
        case Kind::kRtcm3:
            // The message number is the top 12 bits of the payload: 3E D0 gives 0x3ED0, shifted
            // right by 4 it is 0x3ED, which is 1005.
            return static_cast<uint16_t>(Be(bytes, kRtcm3Head, 2) >> 4);
        default:
            return 0;
    }
}

const char* KindName(FieldBookItem::Kind kind) {
    // Indexed by the enumerator's value, so the order must follow that of Kind.
    static constexpr const char* kNames[] = {"ack", "report", "nmea", "binary log", "maker frame", "rtcm3", "unknown"};
    return kNames[static_cast<size_t>(kind)];
}

// ---- Reader ----

void FieldBookReader::Feed(std::string_view bytes) {
    // Input may be split anywhere, since an incomplete item waits in _held. Each successful cut
    // removes at least one byte, so the loop ends.
    _held.append(bytes);
    while (!_held.empty() && CutOne()) {
    }
}

std::vector<FieldBookItem> FieldBookReader::Take() { return std::exchange(_items, {}); }

// For the end of the stream: an incomplete line or frame can no longer be completed, so what is
// held goes out as one unknown item.
std::vector<FieldBookItem> FieldBookReader::Finish() {
    if (!_held.empty()) {
        CutUnknown(_held.size());
    }
    return Take();
}

// True means that something was cut off the front, false that the decision needs more bytes. _held
// must not be empty.
bool FieldBookReader::CutOne() {
    switch (Byte(_held, 0)) {
        case kSync1:
            return CutFrame();
        case kRtcm3Preamble:
            return CutRtcm3();
        case '<':
        case '#':
        case '$':
            return CutLine();
        default:
            return CutUnknownRun();
    }
}

// The first byte and those behind it up to the next that may start an item.
bool FieldBookReader::CutUnknownRun() {
    size_t end = 1;
    while (end < _held.size() && !StartsItem(Byte(_held, end))) {
        ++end;
    }
    // Held back so that a run spread over several reads comes out as one item.
    if (end == _held.size()) {
        return false;  // the run may go on
    }
    CutUnknown(end);
    return true;
}

bool FieldBookReader::CutLine() {
    const size_t lf = _held.find('\n');
    // Without a line end within kMaxLine bytes, only the lead character is given up as unknown;
    // the bytes behind it are looked at again and may hold real items.
    if (lf == std::string::npos || lf >= kMaxLine) {
        if (_held.size() < kMaxLine) {
            return false;
        }
        CutUnknown(1);
        return true;
    }
    const std::string_view line(_held.data(), lf + 1);
    // A line that ends in a bare LF is still emitted but never counts as checked. An ack has no
    // checksum, so the CR LF is its whole check.
    const bool crLf = lf > 0 && line[lf - 1] == '\r';
    const std::string_view text = line.substr(0, crLf ? lf - 1 : lf);
    switch (line[0]) {
        case '<':
            Emit(FieldBookItem::Kind::kAck, lf + 1, crLf);
            break;
        case '#':
            Emit(FieldBookItem::Kind::kReport, lf + 1,
                 crLf && ChecksumRight(text, kReportCrcDigits, true, FieldBookCrc32));
            break;
        default:
            Emit(FieldBookItem::Kind::kNmea, lf + 1, crLf && ChecksumRight(text, kNmeaSumDigits, false, NmeaSum));
            break;
    }
    return true;
}

bool FieldBookReader::CutFrame() {
    if (_held.size() < 3) {
        return false;
    }
    const uint8_t sync3 = Byte(_held, 2);
    // Only the first byte is dropped, since a real frame may start at the very next one.
    if (Byte(_held, 1) != kSync2 || (sync3 != kLogSync3 && sync3 != kMakerSync3)) {
        CutUnknown(1);
        return true;
    }
    if (_held.size() < kFrameHead) {
        return false;
    }
    const size_t header = Byte(_held, 3);
    // The length field sits in bytes 8 and 9, so a header shorter than ten bytes could not contain
    // it.
    if (header < kFrameHead) {
        CutUnknown(1);
        return true;
    }
    // Header and body are covered by the CRC: a header of 28 and a length of 100 give 128, and the
    // whole frame is 132 bytes.
    const size_t covered = header + Le(_held, 8, 2);
    if (_held.size() < covered + kFrameCrc) {
        return false;
    }
    const std::string_view frame(_held.data(), covered);
    const bool right = FieldBookCrc32(frame) == Le(_held, covered, kFrameCrc);
    Emit(sync3 == kLogSync3 ? FieldBookItem::Kind::kBinaryLog : FieldBookItem::Kind::kMakerFrame, covered + kFrameCrc,
         right);
    return true;
}

// A whole frame whose CRC is right; anything else is no frame, so a '$' or
// '#' among a base's corrections never holds back the lines behind it.
bool FieldBookReader::CutRtcm3() {
    if (_held.size() < kRtcm3Head) {
        return false;
    }
    if ((Byte(_held, 1) & 0xFC) != 0) {
        return CutUnknownRun();
    }
    // The low ten bits are the payload's length: 00 13 gives 19, so the CRC covers 22 bytes and
    // the frame has 25.
    const size_t covered = kRtcm3Head + (Be(_held, 1, 2) & 0x3FF);
    if (_held.size() < covered + kRtcm3Crc) {
        return false;
    }
    if (Crc24q(std::string_view(_held).substr(0, covered)) != Be(_held, covered, kRtcm3Crc)) {
        return CutUnknownRun();
    }
    Emit(FieldBookItem::Kind::kRtcm3, covered + kRtcm3Crc, true);
    return true;
}

void FieldBookReader::CutUnknown(size_t length) { Emit(FieldBookItem::Kind::kUnknown, length, false); }

// Removes the bytes from _held, so views into it are invalid afterwards; callers work out the
// checksum before they get here.
void FieldBookReader::Emit(FieldBookItem::Kind kind, size_t length, bool checked) {
    _items.push_back(FieldBookItem{kind, _held.substr(0, length), checked});
    _held.erase(0, length);
}

// ---- Client ----

FieldBookClient::FieldBookClient(const std::string& host, int port, const std::string& source) {
    // Parsed before the socket exists, so a bad host throws with nothing to close.
    const sockaddr_in server = Ipv4(host, port);
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_fd < 0) {
        Throw("socket");
    }
    if (!source.empty()) {
        // Port 0 lets the system choose the local port; only the address is fixed.
        const sockaddr_in local = Ipv4(source, 0);
        if (::bind(_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(_fd);
            Throw("bind to the source address");
        }
    }
    // A constructor that throws gets no destructor call, so the socket is closed by hand before
    // the throw.
    if (::connect(_fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        ::close(_fd);
        Throw("connect");
    }
}

// Takes over the descriptor, which Close later closes. It need not be a socket: Send falls back to
// write.
FieldBookClient::FieldBookClient(int fd) : _fd(fd) {}

FieldBookClient::~FieldBookClient() { Close(); }

void FieldBookClient::Close() {
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

void FieldBookClient::Reset() {
    // Lingering for zero seconds makes close drop unsent data and reset the connection instead of
    // ending it in order.
    const linger abort{1, 0};
    ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
}

// Ends only the sending direction: the peer sees end of file, while its answers can still be read.
void FieldBookClient::EndSending() { ::shutdown(_fd, SHUT_WR); }

// Goes on until all bytes are sent, through partial sends and interruptions. MSG_NOSIGNAL turns a
// closed peer into a false result instead of a SIGPIPE. There is no deadline.
bool FieldBookClient::Send(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            n = ::write(_fd, bytes.data() + sent, bytes.size() - sent);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool FieldBookClient::SendCommand(std::string_view line) {
    // The leading line end finishes any partial line sent before, so the command starts on a line
    // of its own.
    std::string framed = "\r\n";
    framed.append(line).append("\r\n");
    return Send(framed);
}

bool FieldBookClient::Login(std::string_view base, std::string_view prefix) {
    return SendCommand("version " + LoginCode(base, prefix));
}

bool FieldBookClient::SendUrgent() { return ::send(_fd, "!", 1, MSG_OOB | MSG_NOSIGNAL) == 1; }

// False covers a passed deadline, an interruption and the end of the stream; only _ended tells the
// last one apart.
bool FieldBookClient::ReadRaw(std::string& out, Clock::time_point deadline) {
    if (_ended || _fd < 0) {
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd watched{_fd, POLLIN, 0};
    // A deadline already past becomes 0, which still picks up waiting bytes; a negative value
    // would wait for ever.
    if (::poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0))) < 1) {
        return false;
    }
    char buffer[65536];
    const ssize_t n = ::read(_fd, buffer, sizeof buffer);
    if (n <= 0) {
        _ended = !(n < 0 && (errno == EAGAIN || errno == EINTR));
        return false;
    }
    out.assign(buffer, static_cast<size_t>(n));
    return true;
}

bool FieldBookClient::ReadMore(Clock::time_point deadline) {
    std::string bytes;
    const bool got = ReadRaw(bytes, deadline);
    if (got) {
        _reader.Feed(bytes);
    }
    // At the end of the stream the reader is flushed, so items can be added even though nothing
    // was read and the result is false.
    std::vector<FieldBookItem> items = _ended ? _reader.Finish() : _reader.Take();
    _ready.insert(_ready.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return got;
}

std::optional<FieldBookItem> FieldBookClient::Next(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Reads at least once, so a zero time-out still takes what has arrived.
    while (_next == _ready.size()) {
        // Items that came with the end of the stream are still handed out, because the loop
        // condition looks at the queue before _ended counts.
        if (_ended || (!ReadMore(deadline) && _next == _ready.size() && Clock::now() >= deadline)) {
            return std::nullopt;
        }
    }
    return std::move(_ready[_next++]);
}

std::optional<FieldBookItem> FieldBookClient::NextWhere(const std::function<bool(const FieldBookItem&)>& wanted,
                                                        std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // One deadline spans all items, and items already queued are searched even after it. Those
        // that do not match are consumed, so a later call will not see them.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::optional<FieldBookItem> item = Next(std::max(left, std::chrono::milliseconds(0)));
        if (!item || wanted(*item)) {
            return item;
        }
    }
}

std::vector<FieldBookItem> FieldBookClient::ReadUntilQuiet(std::chrono::milliseconds quiet) {
    std::vector<FieldBookItem> items;
    // The quiet time starts anew with each item, so a peer that keeps sending keeps this call
    // going.
    while (std::optional<FieldBookItem> item = Next(quiet)) {
        items.push_back(std::move(*item));
    }
    return items;
}

// May return more than count, as the last read is kept whole, or less at the deadline or the end.
// Bytes already given to the reader are not included.
std::string FieldBookClient::ReadBytes(size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string all;
    std::string bytes;
    while (all.size() < count && ReadRaw(bytes, deadline)) {
        all += bytes;
    }
    return all;
}

bool FieldBookClient::WaitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The end shows only after all data before it has been read, so this keeps reading; the items
    // stay queued for Next.
    while (!_ended && Clock::now() < deadline) {
        ReadMore(deadline);
    }
    return _ended;
}

}  // namespace testkit
