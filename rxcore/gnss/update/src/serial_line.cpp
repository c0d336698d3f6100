// The four serial routines the XMODEM sender and the board sequences run on.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "gnss/serial_upgrade.h"
#include "upgrade_log.h"

namespace gnssfw {

namespace {

// How long a full output queue may hold one write before it counts as short.
constexpr int kWritableWaitMs = 1000;

struct SpeedRow {
    int baud;
    speed_t speed;
};
// The speeds the boards download at; any other request runs at 115200.
constexpr SpeedRow kSpeeds[] = {{460800, B460800}, {921600, B921600}, {230400, B230400}};

// 115200 itself has no row and is reached through the fallback.
speed_t SpeedFor(int baud) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.baud == baud) {
            return row.speed;
        }
    }
    return B115200;
}

bool WaitWritable(int fd) {
    pollfd writable{fd, POLLOUT, 0};
    // An error or hang-up alone also wakes poll, hence the test of POLLOUT itself.
    return poll(&writable, 1, kWritableWaitMs) == 1 && (writable.revents & POLLOUT) != 0;
}

// Logs the transfer's progress in steps of 5 %, each step once.
void LogProgress(_xmodem_data& record) {
    // Whole blocks only; the divisor below adds one block for the partial last one. A file of 19
    // full blocks and a remainder divides by 20, so block 1 gives 5 and block 20 gives 100.
    const long rounded = record.size / kXmodemBlockBytes * kXmodemBlockBytes;
    const long sent = static_cast<long>(record.block) * kXmodemBlockBytes;
    const int progress = static_cast<int>(sent * 100 / (rounded + kXmodemBlockBytes));
    if (progress % 5 != 0 || progress == record.lastProgress) {
        return;
    }
    record.lastProgress = progress;
    UPG_LOGI("\rdata_size: %8ld==========>send_size:%8ld========>progress: %02d/100", rounded, sent, progress);
}

}  // namespace

// Makes one wait and one read, so the result can be shorter than `size` and a mark may arrive in
// pieces. Zero stands for a timeout, an interrupted wait or nothing to read; a negative value is
// an error.
int serial_get_data(_xmodem_data* record, char* buffer, int size, int timeoutMs) {
    pollfd readable{record->channel, POLLIN, 0};
    const int ready = poll(&readable, 1, timeoutMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
        return 0;
    }
    if (ready < 0) {
        return -1;
    }
    const ssize_t n = read(record->channel, buffer, static_cast<size_t>(size));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return 0;
    }
    return static_cast<int>(n);
}

int serial_put_data(_xmodem_data* record, const char* data, int length) {
    // SendFile clears the block number before and after a transfer, so commands and requests log
    // no progress.
    if (record->block > 0) {
        LogProgress(*record);
    }
    // A write may take only part of the data, so the loop goes on from the first byte not yet
    // taken. A full queue gets up to kWritableWaitMs for each stall; a timeout or another error
    // gives XMODEM_SHORT_WRITE.
    while (length > 0) {
        const ssize_t n = write(record->channel, data, static_cast<size_t>(length));
        if (n > 0) {
            data += n;
            length -= static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && WaitWritable(record->channel)) {
            continue;
        } else {
            return XMODEM_SHORT_WRITE;
        }
    }
    return 0;
}

int read_frame_data(_xmodem_data* record, char* buffer, int length) {
    if (record->file == nullptr || length <= 0) {
        return 0;
    }
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(length), record->file));
}

int serial_set_baudrate_ext(_xmodem_data* record, int baud) {
    termios settings{};
    // Starts from the settings in force so that only the two speeds change.
    if (tcgetattr(record->channel, &settings) != 0) {
        std::perror("SetupSerial 1");
        return 0;
    }
    const speed_t speed = SpeedFor(baud);
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    if (tcsetattr(record->channel, TCSANOW, &settings) != 0) {
        std::perror("com set error");
    }
    return 0;
}

// Leaves file, size and block to SendFile, which sets them for each transfer.
_xmodem_data MakeSerialTransfer(int fd, const XmodemTunables& tunables) {
    _xmodem_data record;
    record.channel = fd;
    record.read = serial_get_data;
    record.write = serial_put_data;
    record.next_data = read_frame_data;
    record.tunables = tunables;
    return record;
}

}  // namespace gnssfw
