#pragma once

#include "gnss/serial_upgrade.h"

// Flashes a firmware package into the maker's own GNSS board over its
// serial port: reset, catch the boot code with download requests, switch
// to the download speed, send the package with XMODEM-1K and wait for the
// board's completion mark.
namespace gnssfw {

// `reset` may be null: the board is then reset by commands on the line at
// `secondBaud`. A digest file beside the package ("<name>.md5" for
// "<name>.pkg", or "<package>.sha256") must match before any byte is
// written; without one the package is sent unchecked, with a warning. 0,
// or a failure code: UPGRADE_SETUP_FAILED (package missing or its digest
// wrong), UPGRADE_SERIAL_ATTRIBUTES, the board sequence's or XMODEM's. The
// descriptor's serial attributes are restored whatever the result.
int korvan_uart_upgrade(const char* packagePath, int fd, int downloadBaud, int secondBaud, ResetFn reset,
                        const SerialUpgradeTunables& tunables = {});

// The board sequence on filled records.
int korvan_serial_upgrade_pkg(_xmodem_data* record, _upgrade_data* upgrade);

}  // namespace gnssfw
