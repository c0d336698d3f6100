#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

// XMODEM-1K sender for the boot loaders of the GNSS boards: 1024-byte
// blocks with CRC-16, driven by the receiver's control bytes. It knows
// nothing of serial ports; it reads, writes and fetches file data through
// the callbacks of its transfer record.
namespace gnssfw {

// Result codes of the transfer.
enum XmodemResult {
    XMODEM_OK = 0,
    XMODEM_TOO_MANY_NAKS = -201,  // more NAKs for one block than allowed
    XMODEM_SHORT_WRITE = -202,    // of the write routine only, never passed on
    XMODEM_STRAY_BYTES = -203,    // more unexpected bytes since the last ACK than allowed
    XMODEM_SILENT = -204,         // no byte for too long, or the end never acknowledged
};

// Limits of one transfer; tests shorten the waits.
struct XmodemTunables {
    int readTimeoutMs = 1;      // each wait for a control byte
    int eotReadTimeoutMs = 10;  // each wait for the answer to EOT
    int maxNaks = 10000;        // per block
    int maxStrayBytes = 10000;  // since the last acknowledged block
    std::chrono::milliseconds silenceLimit{std::chrono::seconds(60)};
    std::chrono::milliseconds eotLimit{std::chrono::seconds(10)};
};

struct _xmodem_data;
// Bytes received (at most `size`), 0 on time-out, negative on error.
using XmodemReadFn = int (*)(_xmodem_data* record, char* buffer, int size, int timeoutMs);
// 0 when every byte was written, else XMODEM_SHORT_WRITE.
using XmodemWriteFn = int (*)(_xmodem_data* record, const char* data, int length);
// Up to `length` bytes of the file; fewer only at its end.
using XmodemNextDataFn = int (*)(_xmodem_data* record, char* buffer, int length);

// One transfer, owned by the caller.
struct _xmodem_data {
    int block = 0;     // number of the last block sent, 0 before the first
    int channel = -1;  // the serial descriptor
    FILE* file = nullptr;
    int size = 0;  // of the file, for the progress log
    XmodemReadFn read = nullptr;
    XmodemWriteFn write = nullptr;
    XmodemNextDataFn next_data = nullptr;
    XmodemTunables tunables;
    int lastProgress = -1;  // last progress percentage the write routine logged
};

inline constexpr int kXmodemBlockBytes = 1024;
inline constexpr int kXmodemFrameBytes = 3 + kXmodemBlockBytes + 2;
inline constexpr char kXmodemPad = 0x1A;

// Sends the record's file from its current position; `size` is not used
// (the record carries it). XMODEM_OK or a failure code, logged; -1 for a
// record without its callbacks.
int xmodem_send(_xmodem_data* record, int size);

// Builds and writes one frame: STX, the block number modulo 256 and its
// complement, `count` data bytes padded with 0x1A to 1024, the CRC high
// byte first. The write routine's result.
int sendframe(_xmodem_data* record, const char* data, int count, int block);

// CRC-16/CCITT as XMODEM uses it: polynomial 0x1021, initial value 0, no
// reflection, no final complement; "123" gives 0x9752, a length below 1
// gives 0.
uint16_t crc16_ccitt(const char* data, int length);

}  // namespace gnssfw
