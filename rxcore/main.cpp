// rxcore: one instance per device. Starts the controller, runs its
// supervision step once a second until it asks to stop or a signal arrives,
// takes everything down and then powers off or reboots when asked to.

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>

#include "config/disk_manager.h"
#include "controller/korvan_rtk.h"
#include "controller/process_entry.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "rxcore_version.h"

namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGPIPE};
constexpr char kWorkDir[] = "/data/misc/korvan";

std::atomic<bool> run{true};
// The signal that asks the program to stop, 0 while none came. The handler
// only stores it; the run loop logs it on the main thread.
std::atomic<int> stopSignal{0};
// Set before the logger goes down: nothing may log after that.
std::atomic<bool> loggerDown{false};
int instfd = -1;

void sig_handler(int signal) {
    if (signal != SIGPIPE) {
        stopSignal = signal;
    }
}

void exit_handler() {
    run = false;
    if (!loggerDown) {
        RTK_LOGI("Application exit...");
    }
}

void InstallHandlers() {
    struct sigaction action {};
    action.sa_handler = sig_handler;
    sigemptyset(&action.sa_mask);
    for (const int signal : kHandledSignals) {
        sigaction(signal, &action, nullptr);
    }
    atexit(exit_handler);
}

void SleepOneSecond() {
    const timespec second{1, 0};
    nanosleep(&second, nullptr);
}

// False once a signal asked the program to stop.
bool KeepRunning() {
    if (const int signal = stopSignal.exchange(0); signal != 0) {
        RTK_LOGE("Recieve signal %d(%s), stop running...", signal, strsignal(signal));
        run = false;
    }
    return run;
}

int RunLoop(CKorvanRTK& controller) {
    int runstat = 0;
    while (KeepRunning()) {
        runstat = controller.Process();
        if (runstat != 0) {
            run = false;
            break;
        }
        SleepOneSecond();
    }
    return runstat;
}

void StopController(std::unique_ptr<CKorvanRTK> controller, int runstat) {
    RTK_LOGI("Run status: %d", runstat);
    RTK_LOGI("Stop application...");
    controller->Stop();
    if (runstat != 0) {
        // The display keeps its last screen as long as possible.
        controller->CleanupDevices();
        SleepOneSecond();
        controller->CleanupDisplay();
    } else {
        controller->CleanupAllDevices();
    }
    controller.reset();
    RTK_LOGI("Application stopped.");
}

}  // namespace

int main(int argc, char* argv[]) {
    RTK_LOGI("start rxcore: version=%s", RXCORE_VERSION);
    getGpioSetMethod();
    InstallHandlers();

    if (rxentry::OtherInstanceRuns()) {
        _exit(0);
    }
    RTK_LOGI("KORVAN Zenta RTK System Started...");
    const bool daemon = rxentry::DaemonFlag(argc, argv);
    if (daemon) {
        RTK_LOGD("run daemo");
    }
    instfd = rxentry::LockInstance();
    if (instfd < 0) {
        _exit(0);
    }
    rxentry::RaiseStackLimit();
    if (chdir(rx::SysPath(kWorkDir).c_str()) != 0) {
        RTK_LOGE("chdir %s: %s", kWorkDir, std::strerror(errno));
    }
    CDiskManager::Init();

    auto controller = std::make_unique<CKorvanRTK>();
    controller->Init();
    controller->Start(daemon ? 1 : 0);

    const int runstat = RunLoop(*controller);
    StopController(std::move(controller), runstat);

    CDiskManager::UnInit();
    loggerDown = true;
    logger_helper::shutdown();
    close(instfd);
    unlink(rx::SysPath(rxentry::kPidFile).c_str());
    sync();
    rxentry::RunPowerAction(runstat);
    return 0;
}
