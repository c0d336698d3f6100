/*
 * Upgrades a board in two transfers: first a loader matched to the download baud, then the
 * firmware package. UnicoreUpgrade does the host's part, finding and checking both files and
 * saving the serial attributes, and UnicoreSequence talks to the board. The order is fixed: the
 * loader goes out at the boot speed, the line then changes speed, and communicate_with_loader has
 * to see the loader's prompt before the firmware can follow. The two families share this path and
 * differ in the CRC rule, the read limits and what counts as an answer.
 */
#include "gnss/unicore_upgrade.h"

#include <array>
#include <cstring>
#include <string_view>

#include "upgrade_log.h"
#include "upgrade_steps.h"

namespace gnssfw {

namespace {

constexpr std::string_view kPackageSuffix = ".pkg";
constexpr std::string_view kDownloadRequest = "M!T";
constexpr int kRequestReadBytes = 29;
constexpr std::string_view kBootReady = "YC";
// Passed on as plain C strings through data(), which works because each view covers a whole
// literal and its terminator follows.
constexpr std::string_view kReceiveFirmware = "2\r\n";
constexpr std::string_view kRestart = "6\r\n";
constexpr int kLoaderReadBytes = 256;
// The baud becomes part of the loader's file name, so another value here also needs a matching
// loader file.
constexpr int kLoaderBauds[] = {115200, 460800};

bool SupportedLoaderBaud(int baud) {
    for (int supported : kLoaderBauds) {
        if (supported == baud) {
            return true;
        }
    }
    return false;
}

// Opens and checks one file of the upgrade; null (logged) when it cannot be
// opened or fails the check.
FilePtr OpenChecked(const char* path, const char* openFailure, UnicoreFamily family, int& size) {
    FilePtr file = OpenForSending(path, openFailure, size);
    if (file && check_package_file(file.get(), family) != PACKAGE_OK) {
        UPG_LOGE("check package file error\n");
        return nullptr;
    }
    if (file) {
        // The check has read to the end; sending has to begin at the first byte.
        std::rewind(file.get());
    }
    return file;
}

int UnicoreSequence(_xmodem_data* record, _upgrade_data* upgrade, UnicoreFamily family) {
    if (record == nullptr || upgrade == nullptr) {
        return UPGRADE_NO_TRANSFER;
    }
    const SerialUpgradeTunables& tunables = upgrade->tunables;
    if (const int entered = EnterDownloadMode(record, upgrade, kDownloadRequest, kRequestReadBytes, kBootReady);
        entered != UPGRADE_OK) {
        return entered;
    }

    UPG_LOGI("\n");
    UPG_LOGI("--> start xmodem to send loader:\n");
    // Still at 115200, where EnterDownloadMode left the line; the download baud applies only once
    // the loader is over.
    if (const int sent = SendFile(record, upgrade->first_file, upgrade->first_size); sent != XMODEM_OK) {
        return sent;
    }
    UPG_LOGI("\n");
    UPG_LOGI("download loader ok\n");
    upgrade->set_speed(record, upgrade->download_baud);

    if (const int talk = communicate_with_loader(record, kReceiveFirmware.data(), family, tunables);
        talk != UPGRADE_OK) {
        UPG_LOGE("enter_download_firmware Error, please check.\n");
        return talk;
    }
    UPG_LOGI("download firmware: \n");
    if (const int sent = SendFile(record, upgrade->pkg_file, upgrade->pkg_size); sent != XMODEM_OK) {
        return sent;
    }
    UPG_LOGI("\nreset gnss board:\n");
    // The firmware is written; whether the loader confirms the restart does
    // not change that.
    communicate_with_loader(record, kRestart.data(), family, tunables);
    return UPGRADE_OK;
}

int UnicoreUpgrade(const char* packagePath, int fd, int downloadBaud, int secondBaud, ResetFn reset,
                   const SerialUpgradeTunables& tunables, UnicoreFamily family) {
    SavedSerialAttributes saved;
    if (!saved.Save(fd)) {
        return UPGRADE_SERIAL_ATTRIBUTES;
    }
    // Settled before any file is opened: an unsupported baud or a wrong suffix ends here, with the
    // line untouched.
    const std::string loaderPath = unicore_loader_path(packagePath, downloadBaud);
    if (loaderPath.empty()) {
        UPG_LOGE("loader path error, please check.\n");
        return UPGRADE_SETUP_FAILED;
    }
    _upgrade_data upgrade = MakeUpgrade(downloadBaud, secondBaud, reset, tunables);
    LogBanner(upgrade, packagePath, loaderPath.c_str());

    FilePtr loader = OpenChecked(loaderPath.c_str(), "fail to open laoder,", family, upgrade.first_size);
    // Tried only when the loader passed, so one null test below covers both files.
    FilePtr package = loader ? OpenChecked(packagePath, "fail to open firmware,", family, upgrade.pkg_size) : nullptr;
    if (!package) {
        return UPGRADE_SETUP_FAILED;
    }
    UPG_LOGI("check package file succeed\n");
    UPG_LOGI("file size = %d\n", upgrade.first_size);
    // The record only borrows the streams; `loader` and `package` own them and keep them open
    // until the sequence has returned.
    upgrade.first_file = loader.get();
    upgrade.pkg_file = package.get();

    _xmodem_data record = MakeSerialTransfer(fd, tunables.xmodem);
    const int result = UnicoreSequence(&record, &upgrade, family);
    loader.reset();
    package.reset();
    return FinishUpgrade(result, saved);
}

}  // namespace

std::string unicore_loader_path(const std::string& packagePath, int downloadBaud) {
    if (!SupportedLoaderBaud(downloadBaud)) {
        UPG_LOGE("no such baudrate, just set 115200 or 460800\n");
        return {};
    }
    const size_t suffix = packagePath.find(kPackageSuffix);
    if (suffix == std::string::npos || suffix + kPackageSuffix.size() != packagePath.size()) {
        return {};
    }
    const size_t slash = packagePath.rfind('/');
    // "/data/um.pkg" at 460800 gives "/data/loader/loader-460800.pkg"; a bare "um.pkg" at 115200
    // gives "./loader/loader-115200.pkg".
    const std::string directory = slash == std::string::npos ? "./" : packagePath.substr(0, slash + 1);
    return directory + "loader/loader-" + std::to_string(downloadBaud) + ".pkg";
}

int unicore_uart_upgrade(const char* packagePath, int fd, int downloadBaud, int secondBaud, ResetFn reset,
                         const SerialUpgradeTunables& tunables) {
    return UnicoreUpgrade(packagePath, fd, downloadBaud, secondBaud, reset, tunables, UnicoreFamily::kUnicore);
}

int unicoremini_uart_upgrade(const char* packagePath, int fd, int downloadBaud, int secondBaud, ResetFn reset,
                             const SerialUpgradeTunables& tunables) {
    return UnicoreUpgrade(packagePath, fd, downloadBaud, secondBaud, reset, tunables, UnicoreFamily::kMini);
}

// For a caller that fills both records itself: it brings the open files with their sizes and
// `set_speed`, and takes care of checking the files and restoring the line.
int unicore_serial_upgrade_pkg(_xmodem_data* record, _upgrade_data* upgrade) {
    return UnicoreSequence(record, upgrade, UnicoreFamily::kUnicore);
}

int unicoremini_serial_upgrade_pkg(_xmodem_data* record, _upgrade_data* upgrade) {
    return UnicoreSequence(record, upgrade, UnicoreFamily::kMini);
}

int communicate_with_loader(_xmodem_data* record, const char* command, UnicoreFamily family,
                            const SerialUpgradeTunables& tunables) {
    const bool mini = family == UnicoreFamily::kMini;
    const int reads = mini ? tunables.miniPromptReads : tunables.unicorePromptReads;
    const int readMs = mini ? tunables.miniPromptReadMs : tunables.unicorePromptReadMs;
    const bool restart = std::string_view(command) == kRestart;
    // Old input may hold a '>' from earlier output; only a prompt that arrives after this may
    // trigger the command.
    DropPendingInput(record, tunables.loaderDrainReadMs);
    std::array<char, kLoaderReadBytes> buffer{};
    for (int i = 0; i < reads; ++i) {
        const int n = record->read(record, buffer.data(), kLoaderReadBytes, readMs);
        // A silent read or one without the prompt uses up one of the `reads` tries.
        if (n <= 0 || std::memchr(buffer.data(), '>', static_cast<size_t>(n)) == nullptr) {
            continue;
        }
        record->write(record, command, static_cast<int>(std::strlen(command)));
        if (!mini) {
            return UPGRADE_OK;
        }
        const int answer = record->read(record, buffer.data(), kLoaderReadBytes, tunables.miniAnswerReadMs);
        // The answer matters only for the restart: without "cpu" in it the loop waits for another
        // prompt and sends the command again. For kReceiveFirmware the read just takes the answer
        // off the line.
        if (!restart || (answer > 0 && std::string_view(buffer.data(), static_cast<size_t>(answer)).find("cpu") !=
                                           std::string_view::npos)) {
            return UPGRADE_OK;
        }
    }
    return UPGRADE_NOT_FINISHED;
}

}  // namespace gnssfw
