#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A field-book application as a test peer: logs in, sends command lines and
// reads what the receiver sends back, split into acknowledgements, reports,
// NMEA sentences and binary frames with their checksums verified. It shares
// no code with the receiver: its checksums are its own.
namespace testkit {

// The receiver's CRC-32: reflected polynomial 0xEDB88320, initial value 0,
// no final complement.
uint32_t FieldBookCrc32(std::string_view bytes);

// The login code for a base text (the SSID or the Bluetooth address): the
// decimal CRC-32 of prefix followed by base.
std::string LoginCode(std::string_view base, std::string_view prefix = {});

// One item of the receiver's output, exactly as received.
struct FieldBookItem {
    enum class Kind {
        kAck,         // "<" ... CR LF
        kReport,      // "#" body "*" 8 hex digits (CRC-32 of body) CR LF
        kNmea,        // "$" body "*" 2 hex digits (XOR of body) CR LF
        kBinaryLog,   // AA 44 12, header length at byte 3, CRC-32 behind
        kMakerFrame,  // AA 44 CC, the same layout
        kRtcm3,       // D3, 10-bit length, CRC-24Q behind: a base's corrections
        kUnknown,     // bytes that start none of these
    };

    Kind kind = Kind::kUnknown;
    std::string bytes;
    // The item is well formed: lines end in CR LF and carry the right
    // checksum (acks have none); frames carry the right CRC. Always false
    // for unknown bytes. An RTCM 3 frame counts only when whole and right:
    // otherwise its first byte is unknown.
    bool checked = false;

    // Lines: the line without its line end.
    std::string Line() const;
    // Reports and NMEA: the text between the lead character and '*'; acks:
    // the text after '<'; frames: the message body; unknown: the bytes.
    std::string Body() const;
    // Frames: the message id; RTCM 3 frames: the message number.
    uint16_t MessageId() const;
};

const char* KindName(FieldBookItem::Kind kind);

// The board's NMEA, logs and corrections the receiver passes on, as opposed
// to its acknowledgements, reports and anything unknown.
inline bool IsBoardData(const FieldBookItem& item) {
    return item.kind == FieldBookItem::Kind::kNmea || item.kind == FieldBookItem::Kind::kBinaryLog ||
           item.kind == FieldBookItem::Kind::kMakerFrame || item.kind == FieldBookItem::Kind::kRtcm3;
}

// The NMEA sentence types in a byte stream of lines, in order ("GGA",
// "GSA" ...), as a serial line or a cast client receives them.
std::vector<std::string> NmeaSentenceTypes(const std::string& bytes);

// Splits a byte stream into items. The items depend on the bytes only, not
// on how they were cut into chunks: an item is given out once its end is
// known; a run of unknown bytes ends before each byte that may start an
// item.
class FieldBookReader {
public:
    void Feed(std::string_view bytes);
    // The items completed so far, in order; they are not given out again.
    std::vector<FieldBookItem> Take();
    // The end of the stream: what is held becomes unknown bytes.
    std::vector<FieldBookItem> Finish();
    size_t Held() const { return _held.size(); }

private:
    // Cuts the next item from the front of the held bytes; false while its
    // end is not known yet.
    bool CutOne();
    bool CutLine();
    bool CutFrame();
    bool CutRtcm3();
    void CutUnknown(size_t length);
    bool CutUnknownRun();
    void Emit(FieldBookItem::Kind kind, size_t length, bool checked);

    std::string _held;
    std::vector<FieldBookItem> _items;
};

// A connection to the receiver as the field book holds it.
class FieldBookClient {
public:
    // TCP to host:port, from the source address when one is given (so that
    // peers on loopback differ by address). Throws std::system_error.
    FieldBookClient(const std::string& host, int port, const std::string& source = {});
    // Takes any connected descriptor: a socket pair end, a terminal master.
    explicit FieldBookClient(int fd);
    ~FieldBookClient();
    FieldBookClient(const FieldBookClient&) = delete;
    FieldBookClient& operator=(const FieldBookClient&) = delete;

    int fd() const { return _fd; }

    // CR LF, the line, CR LF in one write.
    bool SendCommand(std::string_view line);
    // The login command with the code for the base text.
    bool Login(std::string_view base, std::string_view prefix = {});
    bool Send(std::string_view bytes);
    // One byte of TCP urgent data.
    bool SendUrgent();

    // The next item, waiting up to the time-out.
    std::optional<FieldBookItem> Next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The first item the predicate takes; the ones before it are dropped.
    std::optional<FieldBookItem> NextWhere(const std::function<bool(const FieldBookItem&)>& wanted,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Every item that arrives until nothing came for `quiet`.
    std::vector<FieldBookItem> ReadUntilQuiet(std::chrono::milliseconds quiet);
    // Raw bytes, bypassing the items: reads until `count` bytes or the
    // time-out.
    std::string ReadBytes(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // True once the receiver ended the connection (end of file or an
    // error) within the time-out; items received before stay readable.
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool Closed() const { return _ended; }
    void Close();
    // Closes with a reset instead of a FIN (SO_LINGER 0).
    void Reset();
    // Ends its sending with a FIN (shutdown); it can still read.
    void EndSending();

private:
    // Reads once when the descriptor becomes readable before the deadline;
    // false on time-out or at the end.
    bool ReadMore(std::chrono::steady_clock::time_point deadline);
    bool ReadRaw(std::string& out, std::chrono::steady_clock::time_point deadline);

    int _fd = -1;
    bool _ended = false;
    FieldBookReader _reader;
    std::vector<FieldBookItem> _ready;
    size_t _next = 0;
};

}  // namespace testkit
