#pragma once

#include <string>

#include "gnss/serial_upgrade.h"
#include "gnss/unicore_package.h"

// Flashes a Unicore board in two stages: a loader file goes to the board's
// boot code, then the loader receives the firmware package. Both files are
// checked block by block before the serial port is touched.
namespace gnssfw {

// The loader beside a package: "<directory of the package>/loader/
// loader-<baud>.pkg" (directory "./" for a bare name) for a download baud
// of 115200 or 460800. Empty, logged, when the baud is another or the path
// does not end in its only ".pkg".
std::string unicore_loader_path(const std::string& packagePath, int downloadBaud);

// `reset` may be null: the board is then reset by commands on the line at
// `secondBaud`. 0, or a failure code: UPGRADE_SETUP_FAILED (loader path,
// baud, a check failed or a file cannot be opened), UPGRADE_SERIAL_ATTRIBUTES,
// the board sequence's or XMODEM's. The serial attributes are restored
// whatever the result.
int unicore_uart_upgrade(const char* packagePath, int fd, int downloadBaud, int secondBaud, ResetFn reset,
                         const SerialUpgradeTunables& tunables = {});
int unicoremini_uart_upgrade(const char* packagePath, int fd, int downloadBaud, int secondBaud, ResetFn reset,
                             const SerialUpgradeTunables& tunables = {});

// The board sequences on filled records (loader in first_file, package in
// pkg_file).
int unicore_serial_upgrade_pkg(_xmodem_data* record, _upgrade_data* upgrade);
int unicoremini_serial_upgrade_pkg(_xmodem_data* record, _upgrade_data* upgrade);

// Waits for the loader's '>' prompt and sends the 3-byte command. The mini
// loader must answer "6\r\n" with a text holding "cpu"; otherwise it keeps
// waiting. 0, or UPGRADE_NOT_FINISHED when the reads run out; read errors
// count as reads.
int communicate_with_loader(_xmodem_data* record, const char* command, UnicoreFamily family,
                            const SerialUpgradeTunables& tunables);

}  // namespace gnssfw
