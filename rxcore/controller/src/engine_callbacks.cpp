// The callbacks of an on-board RTK engine.

#include <cstdio>

#include "config/disk_manager.h"
#include "controller/korvan_rtk.h"
#include "iobase/cutil.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "logging/logger_helper.h"
#include "taskkit/file_writer.h"

namespace {

// Passes the output of the RTK engine on to the controller. The callbacks are plain functions, so
// each one recovers its controller from the context pointer after this check has refused null or
// empty input. NMEA and binary logs become messages marked as coming from the GNSS device and go
// to the router; debug data goes to a file instead, if debugging is on.
bool Usable(const void* context, const char* data, int length) {
    return context != nullptr && data != nullptr && length > 0;
}

}  // namespace

void CKorvanRTK::ZentaRtkNmeaCallback(void* context, char* data, int length) {
    if (Usable(context, data, length)) {
        // The context must have been registered as a CKorvanRTK pointer: it is cast back to
        // exactly that type before being used as its router base.
        CRouter& router = *static_cast<CKorvanRTK*>(context);
        router.SendMsg(std::make_shared<CNmeaMsg>(data, length, DEVT_GNSS));
    }
}

void CKorvanRTK::ZentaRtkLogbCallback(void* context, char* data, int length) {
    if (Usable(context, data, length)) {
        CRouter& router = *static_cast<CKorvanRTK*>(context);
        router.SendMsg(std::make_shared<CLogbMsg>(data, length, DEVT_GNSS));
    }
}

void CKorvanRTK::ZentaRtkDebugCallback(void* context, char* data, int length) {
    if (!Usable(context, data, length)) {
        return;
    }
    CKorvanRTK& controller = *static_cast<CKorvanRTK*>(context);
    if (!controller.m_debugRtk) {
        return;
    }
    // A reference to the member, so opening and closing below carry over to the next call.
    FILE*& file = controller.m_rtkDebugFile;
    if (file == nullptr) {
        const std::string dir = CDiskManager::GetRtkDebugPath();
        constexpr int kDirMode = 0776;
        CUtil::CreateDir(dir.c_str(), true, kDirMode);
        const std::string name = dir + "/RTKDBG_" + CUtil::GetTimeTag(true, true, "_") + ".bin";
        file = aht::OpenWriteStream(name, aht::WriteStart::kEmpty);
        if (file == nullptr) {
            RTK_LOGD("rtk debug file open failed.");
            return;
        }
    }
    const size_t written = std::fwrite(data, 1, static_cast<size_t>(length), file);
    // The size is checked after writing, so a file can pass the limit by part of one block.
    // Closing it here makes the next block open a new file.
    if (written != static_cast<size_t>(length) || std::ftell(file) > controller.m_rtkDebugLimit) {
        std::fclose(file);
        file = nullptr;
    }
}
