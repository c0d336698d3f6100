/*
 * Holds the stages shared by the board sequences, from preparing the records to restoring the
 * line. EnterDownloadMode first has the board reset, by text commands or by the reset function,
 * then repeats the request until the boot code's mark shows; SendFile and ReadUntilMark serve the
 * later stages. Serial traffic goes through the read and write functions in the transfer record,
 * with tries and waits taken from the tunables. Marks are looked for with MarkFinder, since one
 * reply may be spread over several reads.
 */
#include "upgrade_steps.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>

#include "taskkit/regular_file.h"
#include "upgrade_log.h"

namespace gnssfw {

namespace {

constexpr std::string_view kUnlogall = "unlogall\r\n";
constexpr std::string_view kReset = "reset\r\n";
constexpr std::string_view kApplicationOk = "response: OK*";
constexpr int kAnswerReadBytes = 243;
constexpr int kReadBytes = 256;
constexpr int kProgressTries = 1000;

int Write(_xmodem_data* record, std::string_view bytes) {
    return record->write(record, bytes.data(), static_cast<int>(bytes.size()));
}

// Writes one command of the command reset and reads the application's
// answer until the line falls silent: 1 answered, 0 not,
// UPGRADE_RESET_WRITE when the command could not be written.
int AskApplication(_xmodem_data* record, const SerialUpgradeTunables& tunables, std::string_view command) {
    if (Write(record, command) != 0) {
        return UPGRADE_RESET_WRITE;
    }
    // A new finder for each command, so the tail of an earlier answer cannot complete a match.
    MarkFinder answer(kApplicationOk);
    std::array<char, kAnswerReadBytes> buffer{};
    for (int i = 0; i < tunables.answerMaxReads; ++i) {
        const int n = record->read(record, buffer.data(), kAnswerReadBytes, tunables.answerReadMs);
        // Silence or a read error ends the answer; the caller decides whether to ask again.
        if (n <= 0) {
            return 0;
        }
        if (answer.Feed(buffer.data(), n)) {
            return 1;
        }
    }
    return 0;
}

// The reset before the boot code can be caught.
int ResetBoard(_xmodem_data* record, _upgrade_data* upgrade) {
    if (upgrade->auto_reset) {
        // The command reset speaks to the running application at the second baud;
        // EnterDownloadMode goes to 115200 afterwards.
        upgrade->set_speed(record, upgrade->second_baud);
        return do_auto_reset(record, upgrade);
    }
    UPG_LOGI("--> please reset the gnss board <--\n");
    if (upgrade->reset != nullptr) {
        upgrade->reset();
    }
    return UPGRADE_OK;
}

}  // namespace

bool SavedSerialAttributes::Save(int fd) {
    // Kept for Restore, which may be called only after Save has succeeded.
    fd_ = fd;
    if (fd < 0 || tcgetattr(fd, &saved_) != 0) {
        UPG_LOGE("Get Serial Attribute Error.");
        return false;
    }
    return true;
}

bool SavedSerialAttributes::Restore() {
    if (tcsetattr(fd_, TCSANOW, &saved_) != 0) {
        UPG_LOGE("Set Serial Attribute Error.");
        return false;
    }
    return true;
}

bool MarkFinder::Feed(const char* data, int length) {
    if (length <= 0) {
        return false;
    }
    window_.append(data, static_cast<size_t>(length));
    if (window_.find(mark_) != std::string::npos) {
        return true;
    }
    // One byte less than the mark: enough for a split mark, too short to hold a whole one. For
    // "##**" three bytes stay, so "x##" followed by "**" is found.
    const size_t keep = mark_.size() - 1;
    if (window_.size() > keep) {
        window_.erase(0, window_.size() - keep);
    }
    return false;
}

FilePtr OpenForSending(const char* path, const char* failure, int& size) {
    FilePtr file(aht::OpenRegularStream(path));
    struct stat status {};
    // Lengths travel as int from here on, so a larger file is refused; `size` is left alone on
    // failure.
    if (!file || fstat(fileno(file.get()), &status) != 0 || status.st_size > std::numeric_limits<int>::max()) {
        UPG_LOGE("%s", failure);
        return nullptr;
    }
    size = static_cast<int>(status.st_size);
    return file;
}

_upgrade_data MakeUpgrade(int downloadBaud, int secondBaud, ResetFn reset, const SerialUpgradeTunables& tunables) {
    _upgrade_data upgrade;
    // No reset function means the board is reset by commands. File pointers and sizes are filled
    // in by the caller.
    upgrade.auto_reset = reset == nullptr ? 1 : 0;
    upgrade.download_baud = downloadBaud;
    upgrade.second_baud = secondBaud;
    upgrade.set_speed = serial_set_baudrate_ext;
    upgrade.reset = reset;
    upgrade.tunables = tunables;
    return upgrade;
}

void LogBanner(const _upgrade_data& upgrade, const char* packagePath, const char* loaderPath) {
    UPG_LOGI("\n---------upgrade info----------\n");
    UPG_LOGI("# reset: \t%s\n", upgrade.auto_reset ? "auto" : "manual");
    UPG_LOGI("# baudrate: \t%d\n", upgrade.download_baud);
    UPG_LOGI("# pkg_path: \t%s\n", packagePath);
    if (loaderPath != nullptr) {
        UPG_LOGI("# loader_path: \t%s\n", loaderPath);
    }
    UPG_LOGI("-------------------------------\n");
}

int FinishUpgrade(int result, SavedSerialAttributes& saved) {
    if (result == UPGRADE_OK) {
        UPG_LOGI("upgrade success.\n");
    } else {
        UPG_LOGE("upgrade fail. ret=%d\n", result);
    }
    // A failed restore replaces even a successful result; otherwise the outcome passes through
    // unchanged.
    return saved.Restore() ? result : UPGRADE_SERIAL_ATTRIBUTES;
}

int do_auto_reset(_xmodem_data* record, _upgrade_data* upgrade) {
    const SerialUpgradeTunables& tunables = upgrade->tunables;
    UPG_LOGI("--> check gnss board runing state: ");
    bool running = false;
    // Asks until the application answers once, and only then is the reset sent. Each round first
    // empties the line so that old output is not taken for the answer.
    for (int round = 0; round < tunables.resetRounds && !running; ++round) {
        DropPendingInput(record, tunables.drainReadMs);
        const int answered = AskApplication(record, tunables, kUnlogall);
        // Only the write failure is negative: 0 means no answer and leads to another round, 1 ends
        // the loop.
        if (answered < 0) {
            return answered;
        }
        running = answered == 1;
        if (!running) {
            UPG_LOGI("=");
        }
    }
    if (!running) {
        return UPGRADE_RESET_REFUSED;
    }
    UPG_LOGI("\n--> reset gnss board: ");
    for (int attempt = 0; attempt < tunables.resetTries; ++attempt) {
        UPG_LOGI("=");
        const int answered = AskApplication(record, tunables, kReset);
        if (answered < 0) {
            return answered;
        }
        if (answered == 1) {
            UPG_LOGI("\n");
            return UPGRADE_OK;
        }
    }
    return UPGRADE_RESET_REFUSED;
}

int EnterDownloadMode(_xmodem_data* record, _upgrade_data* upgrade, std::string_view request, int readSize,
                      std::string_view mark) {
    if (const int reset = ResetBoard(record, upgrade); reset != UPGRADE_OK) {
        return reset;
    }
    upgrade->set_speed(record, kBootBaud);
    UPG_LOGI("--> Enter download mode: ");
    // Lives across all tries, so a mark cut in two by a read is still found: with "YC", a "Y"
    // ending one try and a "C" starting the next match.
    MarkFinder ready(mark);
    std::array<char, kReadBytes> buffer{};
    for (int attempt = 1; attempt <= upgrade->tunables.requestTries; ++attempt) {
        if (Write(record, request) != 0) {
            return UPGRADE_REQUEST_WRITE;
        }
        const int n =
            record->read(record, buffer.data(), std::min(readSize, kReadBytes), upgrade->tunables.requestReadMs);
        if (ready.Feed(buffer.data(), n)) {
            return UPGRADE_OK;
        }
        if (attempt % kProgressTries == 0) {
            UPG_LOGI("=");
        }
    }
    return UPGRADE_NO_BOOT_CODE;
}

int SendFile(_xmodem_data* record, FILE* file, int size) {
    record->file = file;
    record->size = size;
    record->block = 0;
    const int sent = xmodem_send(record, size);
    // Cleared on failure too, because serial_put_data logs progress for any write while the block
    // number is above 0.
    record->block = 0;
    return sent;
}

void DropPendingInput(_xmodem_data* record, int readMs) {
    std::array<char, kReadBytes> buffer{};
    while (record->read(record, buffer.data(), kReadBytes, readMs) > 0) {
    }
}

bool ReadUntilMark(_xmodem_data* record, std::string_view mark, int reads, int readMs) {
    MarkFinder finder(mark);
    std::array<char, kReadBytes> buffer{};
    for (int i = 0; i < reads; ++i) {
        // An empty read is passed to Feed, which ignores it, so silence uses up a try without
        // ending the wait.
        if (finder.Feed(buffer.data(), record->read(record, buffer.data(), kReadBytes, readMs))) {
            return true;
        }
    }
    return false;
}

}  // namespace gnssfw
