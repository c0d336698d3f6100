#pragma once

#include <termios.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "gnss/serial_upgrade.h"

// Steps the maker and Unicore board sequences share.
namespace gnssfw {

inline constexpr int kBootBaud = 115200;

// The descriptor's serial attributes, taken at the start of an upgrade and
// put back at its end.
class SavedSerialAttributes {
public:
    // False (logged) when they cannot be read, also for a negative descriptor.
    bool Save(int fd);
    // False (logged) when they cannot be written back.
    bool Restore();

private:
    int fd_ = -1;
    termios saved_{};
};

// Finds a mark in a byte stream that arrives over several reads: each read
// is searched together with the tail of the ones before.
class MarkFinder {
public:
    explicit MarkFinder(std::string_view mark) : mark_(mark) {}
    bool Feed(const char* data, int length);

private:
    std::string_view mark_;
    std::string window_;
};

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens a file to send; logs `failure` (the family's own words) when it
// cannot, and stores the length in `size`.
FilePtr OpenForSending(const char* path, const char* failure, int& size);

// The upgrade record for a procedure's arguments.
_upgrade_data MakeUpgrade(int downloadBaud, int secondBaud, ResetFn reset, const SerialUpgradeTunables& tunables);
// The banner with the settings in force; the loader line only when given.
void LogBanner(const _upgrade_data& upgrade, const char* packagePath, const char* loaderPath = nullptr);
// Logs the outcome and restores the serial attributes: `result`, or
// UPGRADE_SERIAL_ATTRIBUTES when they cannot be restored.
int FinishUpgrade(int result, SavedSerialAttributes& saved);

// Resets the board (by commands at the second baud when there is no reset
// function, else by the reset function) and catches its boot code at
// 115200: writes `request` and reads up to `readSize` bytes, up to the
// configured number of tries, until `mark` shows. 0, the command reset's
// code, UPGRADE_REQUEST_WRITE or UPGRADE_NO_BOOT_CODE.
int EnterDownloadMode(_xmodem_data* record, _upgrade_data* upgrade, std::string_view request, int readSize,
                      std::string_view mark);
// Sends a file with XMODEM-1K; the block number is 0 again afterwards.
int SendFile(_xmodem_data* record, FILE* file, int size);
// Reads (256 bytes at a time) until a read brings nothing.
void DropPendingInput(_xmodem_data* record, int readMs);
// Up to `reads` reads of 256 bytes, each waiting up to `readMs`, until
// `mark` shows; true when it did.
bool ReadUntilMark(_xmodem_data* record, std::string_view mark, int reads, int readMs);

}  // namespace gnssfw
