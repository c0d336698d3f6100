/*
 * Sends the camera trigger and the version request to the IMU's micro-controller over a channel it
 * does not open itself. The trigger is written and forgotten, while GetVersion blocks until
 * SetVersionData delivers the answer from another thread or the wait runs out. The mutex and
 * condition variable guard the version these two share.
 */
#include "imu/imu_cmd_sender.h"

#include <cstring>
#include <string>

#include "devutil/korvan_msg_helper.h"
#include "imu/mcu_link.h"
#include "iobase/base_io.h"
#include "iobase/base_io_monitor.h"
#include "logging/logger_helper.h"

namespace {

unsigned long Micros(std::chrono::milliseconds wait) { return static_cast<unsigned long>(wait.count()) * 1000UL; }

std::string Frame(const char* payload, unsigned length, uint16_t msgId) {
    std::string frame;
    CKorvanMsgHelper::Pack(payload, length, msgId, frame);
    return frame;
}

}  // namespace

CImuCmdSender::CImuCmdSender(CBaseIo* io, bool framed, const ImuTunables& tunables)
    : _io(io), _framed(framed), _tunables(tunables) {}

CImuCmdSender::~CImuCmdSender() {
    // The version answer arrives inside the channel's service on the event
    // monitor thread: that service ends before the members go.
    if (_io != nullptr) {
        CBaseIoMonitor::instance()->awaitServiceEnd(_io);
    }
}

int CImuCmdSender::SetCameraTrigger(int trigger, int frequency) {
    if (_io == nullptr || !_io->IsOpen()) {
        RTK_LOGE("fail: imu device not open");
        return 0;
    }
    const Camera_Stat_t packet = MakeCameraTrigger(trigger, frequency);
    RTK_LOGD("MCU WRITE Camera_Stat_t, switch: %d, freq: %d", packet.trigger, packet.frequency);
    const auto* bytes = reinterpret_cast<const char*>(&packet);
    // An unframed link gets the bare struct bytes; the version request below is framed whatever
    // this setting is.
    const std::string out = _framed ? Frame(bytes, sizeof packet, MSG_ID_MCU_DATA) : std::string(bytes, sizeof packet);
    // The write's result is not looked at, so a return of 1 means only that the device was open
    // and the write was tried.
    _io->TimedWrite(out.data(), static_cast<int>(out.size()), Micros(_tunables.triggerWriteLimit));
    return 1;
}

int CImuCmdSender::GetVersion() {
    if (_io == nullptr || !_io->IsOpen()) {
        RTK_LOGE("fail: imu device not open");
        return -1;
    }
    const std::string request = Frame(&kMcuVersionRequest, 1, MSG_ID_MCU_VER_REQ);
    if (_io->TimedWrite(request.data(), static_cast<int>(request.size()), Micros(_tunables.versionWriteLimit)) <= 0) {
        RTK_LOGE("fail: imu device write fail");
        return 0;
    }
    RTK_LOGI("start wait mcu version response");
    std::unique_lock lock(_mutex);
    // The predicate catches an answer that arrived before the lock was taken, and a version
    // received earlier ends the wait at once. On a timeout the version is still 0 and 0 is
    // returned.
    _answered.wait_for(lock, _tunables.versionAnswerWait, [this] { return _version != 0; });
    RTK_LOGI("wait mcu version finish: %d", _version);
    return _version;
}

void CImuCmdSender::SetVersionData(const char* data, int length) {
    if (data == nullptr || length != static_cast<int>(sizeof(int32_t))) {
        RTK_LOGE("fail: len=%d", length);
        return;
    }
    int32_t version = 0;
    std::memcpy(&version, data, sizeof version);
    {
        const std::lock_guard lock(_mutex);
        _version = version;
    }
    // Notified after the lock is released, so the woken thread can take it straight away.
    _answered.notify_all();
    RTK_LOGI("parse version=%d", version);
}
