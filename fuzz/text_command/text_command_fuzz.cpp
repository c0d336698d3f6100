// The text command dispatcher for the serial field book, logged in, on a
// pseudo-terminal: any bytes as a command text. It must not crash nor read
// past the text, and each line is answered by at most one acknowledgement.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "config/rtk_cfg.h"
#include "config/sqlite_store.h"
#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "fieldbook/hb_manager.h"
#include "fuzz_check.h"
#include "logging/logger_helper.h"

namespace {

using fuzz::Require;

// A controller with a link manager whose serial client is logged in on a
// pseudo-terminal; the system paths lie in a directory of its own, so no
// handler reaches the machine's files.
class SerialFieldBook {
public:
    SerialFieldBook() {
        char root[] = "/tmp/fuzz_text_command.XXXXXX";
        Require(mkdtemp(root) != nullptr);
        setenv("RX_SYSROOT", root, 1);
        std::atexit([] { std::filesystem::remove_all(std::getenv("RX_SYSROOT")); });
        int slave = -1;
        char path[128] = {};
        Require(openpty(&master_, &slave, path, nullptr, nullptr) == 0);
        slave_ = slave;  // kept open, so the line stays up
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        manager_->SetMsgRouter(&controller_);
        manager_->CreateSerialClient(path, 115200);
        ControllerProbe probe(controller_);
        probe.hbManager().store(manager_);
        // The settings commands write the store and the credential rows.
        probe.rtkCfg() = CRtkCfg::GetInstance();
        probe.sqlite() = CSQLite::GetInstance();
    }

    // Runs the text and returns what the field book received meanwhile.
    std::string Run(const char* text, int length) {
        if (!manager_->IsAuthed(CONNID_HB_SERIAL)) {
            manager_->CheckAuth(CONNID_HB_SERIAL, "1", 1);
        }
        std::string received;
        std::atomic<bool> done{false};
        std::thread dispatcher([&] {
            ControllerProbe(controller_).procTextCmd(text, length, CONNID_HB_SERIAL);
            done = true;
        });
        while (!done) {
            WaitAndDrain(received);
        }
        dispatcher.join();
        // The line may hold back what was written last: a mark written
        // after it tells when everything has come. No answer can hold it
        // (acknowledgements have no blank between their first two fields).
        const std::string mark = "\x02end " + std::to_string(++runs_) + "\x03";
        manager_->WriteClient(mark.data(), static_cast<int>(mark.size()), CONNID_HB_SERIAL, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received.find(mark) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            WaitAndDrain(received);
        }
        return received.substr(0, received.find(mark));
    }

private:
    // Reads what comes within a few milliseconds.
    void WaitAndDrain(std::string& received) const {
        pollfd readable{master_, POLLIN, 0};
        poll(&readable, 1, 5);
        char buffer[4096];
        for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<size_t>(n));
        }
    }

    int master_ = -1;
    int slave_ = -1;
    unsigned long runs_ = 0;
    CKorvanRTK controller_{MakeDeviceFactory()};
    std::shared_ptr<CHbManager> manager_ = std::make_shared<CHbManager>("");
};

bool QuietLogs() {
    static logger_helper log(RTK_LOG_NAME);
    return log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF) == 1;
}

// Lines of the output that are acknowledgements.
size_t Acknowledgements(const std::string& output) {
    size_t count = 0;
    for (size_t begin = 0; begin < output.size();) {
        count += output[begin] == '<' ? 1 : 0;
        const size_t feed = output.find('\n', begin);
        begin = feed == std::string::npos ? output.size() : feed + 1;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = QuietLogs();
    (void)quiet;
    // Never deleted: the event monitor may still use its port at exit.
    static SerialFieldBook& fieldBook = *new SerialFieldBook;
    const auto* text = reinterpret_cast<const char*>(data);
    const std::string received = fieldBook.Run(text, static_cast<int>(size));
    Require(Acknowledgements(received) <= static_cast<size_t>(std::count(text, text + size, '\n')));
    return 0;
}
