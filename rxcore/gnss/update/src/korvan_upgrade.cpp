/*
 * Sends one firmware package to a board over a serial line. korvan_uart_upgrade saves the line's
 * attributes, opens the package, lets the digest decide whether it may go, and hands both records
 * to korvan_serial_upgrade_pkg. That function moves through reset, download request, baud change,
 * transfer and the board's closing mark, and the first stage that fails ends it with its own code.
 * FinishUpgrade then puts the attributes back.
 */
#include "gnss/korvan_upgrade.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "gnss/package_digest.h"
#include "upgrade_log.h"
#include "upgrade_steps.h"

namespace gnssfw {

namespace {

// The download request: the text naming the download baud, zero bytes up
// to 127.
constexpr int kRequestBytes = 127;
constexpr int kRequestReadBytes = 112;
constexpr std::string_view kBootReady = "*#*#";
constexpr std::string_view kWritten = "##**";

// For 460800 the text is "$#**#x460800!", 13 characters, and the remaining 114 bytes stay zero;
// korvan_serial_upgrade_pkg sends all 127.
std::array<char, kRequestBytes> DownloadRequest(int downloadBaud) {
    std::array<char, kRequestBytes> request{};
    std::snprintf(request.data(), request.size(), "$#**#x%d!", downloadBaud);
    return request;
}

// Maker packages carry no check of their own: a digest file beside one is
// the only way to know it arrived intact.
bool PackageAllowed(const char* packagePath, FILE* package) {
    switch (VerifyPackageDigest(packagePath, package)) {
        case DigestVerdict::kMatch:
            return true;
        case DigestVerdict::kAbsent:
            UPG_LOGW("no digest file beside %s: the package is sent unverified", packagePath);
            return true;
        case DigestVerdict::kMismatch:
            break;
    }
    return false;
}

}  // namespace

int korvan_uart_upgrade(const char* packagePath, int fd, int downloadBaud, int secondBaud, ResetFn reset,
                        const SerialUpgradeTunables& tunables) {
    SavedSerialAttributes saved;
    if (!saved.Save(fd)) {
        return UPGRADE_SERIAL_ATTRIBUTES;
    }
    _upgrade_data upgrade = MakeUpgrade(downloadBaud, secondBaud, reset, tunables);
    LogBanner(upgrade, packagePath);
    _xmodem_data record = MakeSerialTransfer(fd, tunables.xmodem);
    FilePtr package = OpenForSending(packagePath, "fail to open firmware,", upgrade.pkg_size);
    // Nothing has changed the line's speed yet, so this return needs no restore.
    if (!package || !PackageAllowed(packagePath, package.get())) {
        return UPGRADE_SETUP_FAILED;
    }
    upgrade.pkg_file = package.get();
    const int result = korvan_serial_upgrade_pkg(&record, &upgrade);
    package.reset();
    return FinishUpgrade(result, saved);
}

int korvan_serial_upgrade_pkg(_xmodem_data* record, _upgrade_data* upgrade) {
    if (record == nullptr || upgrade == nullptr) {
        return UPGRADE_NO_TRANSFER;
    }
    const auto request = DownloadRequest(upgrade->download_baud);
    const int entered = EnterDownloadMode(record, upgrade, std::string_view(request.data(), request.size()),
                                          kRequestReadBytes, kBootReady);
    if (entered != UPGRADE_OK) {
        return entered;
    }

    UPG_LOGI("\n");
    // The request named this baud, so the line follows it only after the boot code has answered at
    // 115200.
    upgrade->set_speed(record, upgrade->download_baud);
    UPG_LOGI("download firmware: \n");
    if (const int sent = SendFile(record, upgrade->pkg_file, upgrade->pkg_size); sent != XMODEM_OK) {
        return sent;
    }
    // Sending all blocks is not yet success: without this mark within doneReads reads the result
    // is UPGRADE_NOT_FINISHED.
    return ReadUntilMark(record, kWritten, upgrade->tunables.doneReads, upgrade->tunables.doneReadMs)
               ? UPGRADE_OK
               : UPGRADE_NOT_FINISHED;
}

}  // namespace gnssfw
