#pragma once

#include <cstdio>

#include "gnss/xmodem.h"

// What the serial upgrade procedures of the maker's and the Unicore boards
// share: their limits, the upgrade record, the four serial routines that
// drive XMODEM on the board's descriptor, and the command reset.
namespace gnssfw {

// Result codes of the board sequences (the XMODEM codes pass through).
enum UpgradeResult {
    UPGRADE_OK = 0,
    UPGRADE_SETUP_FAILED = -1,         // package, loader or path refused; a file cannot be opened
    UPGRADE_SERIAL_ATTRIBUTES = -103,  // serial attributes cannot be read or restored
    UPGRADE_RESET_WRITE = -301,        // a reset command could not be written
    UPGRADE_RESET_REFUSED = -302,      // the application did not acknowledge the command reset
    UPGRADE_REQUEST_WRITE = -303,      // the download request could not be written
    UPGRADE_NO_BOOT_CODE = -304,       // the boot code never answered the download request
    UPGRADE_NOT_FINISHED = -306,       // no completion mark, or no loader prompt
    UPGRADE_NO_TRANSFER = -308,        // no transfer record
};

// Limits and waits of the board sequences, defaults as the boards need
// them; tests shorten the waits.
struct SerialUpgradeTunables {
    // Command reset: "unlogall" rounds, "reset" tries, the reads for the
    // application's answer, and the reads that drop pending input first.
    int resetRounds = 11;
    int resetTries = 12;
    int answerReadMs = 1000;
    int answerMaxReads = 8191;
    int drainReadMs = 10;
    // Catching the boot code with download requests.
    int requestTries = 30001;
    int requestReadMs = 1;
    // The maker board's completion mark after the transfer.
    int doneReads = 200;
    int doneReadMs = 100;
    // The Unicore loader's prompt: the reads that drop pending input first,
    // then the reads that wait for '>' (Unicore, Unicore mini), and the
    // mini loader's answer to a command.
    int loaderDrainReadMs = 100;
    int unicorePromptReads = 101;
    int unicorePromptReadMs = 100;
    int miniPromptReads = 301;
    int miniPromptReadMs = 50;
    int miniAnswerReadMs = 50;
    XmodemTunables xmodem;
};

struct _upgrade_data;
using SetSpeedFn = int (*)(_xmodem_data* record, int baud);
using ResetFn = void (*)();

// One upgrade, on the procedure's stack.
struct _upgrade_data {
    int auto_reset = 0;          // 1: no reset function, the board is reset by commands
    int download_baud = 0;       // speed of the transfer, named in the download request
    int second_baud = 0;         // speed of the command reset
    FILE* first_file = nullptr;  // the Unicore loader
    int first_size = 0;
    FILE* pkg_file = nullptr;
    int pkg_size = 0;
    SetSpeedFn set_speed = nullptr;
    ResetFn reset = nullptr;
    SerialUpgradeTunables tunables;
};

// The serial routines. serial_get_data waits up to the time-out for the
// descriptor to become readable and reads up to `size` bytes: the count, 0
// on time-out, negative on error. serial_put_data writes every byte (0, or
// XMODEM_SHORT_WRITE) and, while a transfer runs, logs its progress in
// steps of 5 %. read_frame_data reads the next bytes of the record's file.
// serial_set_baudrate_ext sets both speeds to 460800, 921600 or 230400 when
// asked for one of them, else to 115200; it returns 0 (failures go to
// perror).
int serial_get_data(_xmodem_data* record, char* buffer, int size, int timeoutMs);
int serial_put_data(_xmodem_data* record, const char* data, int length);
int read_frame_data(_xmodem_data* record, char* buffer, int length);
int serial_set_baudrate_ext(_xmodem_data* record, int baud);

// A transfer record over descriptor `fd` with the serial routines above.
_xmodem_data MakeSerialTransfer(int fd, const XmodemTunables& tunables = {});

// The command reset on the serial line: "unlogall" until the application
// answers "response: OK*", then "reset" until it answers again. 0,
// UPGRADE_RESET_WRITE or UPGRADE_RESET_REFUSED.
int do_auto_reset(_xmodem_data* record, _upgrade_data* upgrade);

}  // namespace gnssfw
