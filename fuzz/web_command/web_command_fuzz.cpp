// The controller's handler of the web application's messages on any bytes,
// with a web channel open in a root of its own (nobody listens at the web
// application's end). The datagram lies in a buffer of exactly its size, so
// a read past it is caught; a datagram shorter than the header or without
// the magic must be refused.
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "fuzz_check.h"
#include "logging/logger_helper.h"
#include "web/rtkmsg.h"
#include "web/web_intf.h"
#include "web/webapi.h"

namespace {

using fuzz::Require;

// The web application's shared memory object of this process. A plain
// array, never destroyed: the exit handler below unlinks the object by it,
// and exit handlers run only after the static objects constructed after
// their registration are gone.
char shmName[64];

class WebReceiver {
public:
    WebReceiver() {
        char root[] = "/tmp/fuzz_web_command.XXXXXX";
        Require(mkdtemp(root) != nullptr);
        setenv("RX_SYSROOT", root, 1);
        std::snprintf(shmName, sizeof shmName, "/rtkmem-fuzz-web-%d", static_cast<int>(getpid()));
        std::atexit([] {
            std::filesystem::remove_all(std::getenv("RX_SYSROOT"));
            shm_unlink(shmName);
        });
        // A station record may set wlan0's address: only ever in a network
        // of this process's own.
        ownNetwork_ = unshare(CLONE_NEWNET) == 0;
        const std::string server = std::string(root) + "/srv";
        const std::string client = std::string(root) + "/cli";
        rtkmsg_set_paths(server.c_str(), client.c_str());
        webapi_set_name(shmName);
        CWebIntf* web = CWebIntf::GetWebIntf();
        web->Open();
        probe_.webIntf() = web;
        probe_.rtkCfg() = CRtkCfg::GetInstance();
    }

    int Run(const uint8_t* data, size_t size) {
        const auto datagram = std::make_unique<char[]>(size);
        std::memcpy(datagram.get(), data, size);
        const int result = probe_.procWebCmd(0, datagram.get(), static_cast<int>(size));
        // Undo what would end the program or pile up.
        probe_.runStatus() = 0;
        probe_.dropQueuedCommands();
        if (!ownNetwork_) {
            probe_.wifiMode() = 0;
        }
        return result;
    }

private:
    CKorvanRTK controller_{MakeDeviceFactory()};
    ControllerProbe probe_{controller_};
    bool ownNetwork_ = false;
};

bool QuietLogs() {
    static logger_helper log(RTK_LOG_NAME);
    return log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = QuietLogs();
    (void)quiet;
    // Never deleted: the web channel is process-wide.
    static WebReceiver& receiver = *new WebReceiver;
    if (size > 65536) {
        return 0;
    }
    const int result = receiver.Run(data, size);
    Require(result == 0 || result == -1);
    uint32_t magic = 0;
    if (size >= sizeof magic) {
        std::memcpy(&magic, data, sizeof magic);
    }
    if (size < sizeof(rtkmsg_hdr_t) || magic != WEB_MSG_MAGIC) {
        Require(result == -1);
    }
    return 0;
}
