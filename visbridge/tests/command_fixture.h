/*
 * Feeds the vision command task frames directly and keeps what it sends back, so that no real link
 * takes part. A test wraps a payload in a wire frame, dispatches it, and compares the recorded
 * frames with ones built by the helpers for expected answers. Function switches are recorded and
 * also written to the shared model, so a later command meets the state an earlier one left.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hb/task_vision_hb.h"
#include "link_fixture.h"
#include "wire_bytes.h"

using Bytes = std::vector<uint8_t>;

// The sender as a recorder of the frames the command task hands it.
class FrameSink : public vc::CHbTransferInterface {
public:
    bool SendMsgToHb(const unsigned char* frame, int length) override {
        frames.emplace_back(frame, frame + length);
        return true;
    }
    bool SendPhotoToHb(const std::shared_ptr<vc::CCameraMsg>& msg, bool, bool) override {
        photos.push_back(msg);
        return true;
    }
    // With a limit of 2 the link reads as up after one recorded segment and as down from the
    // second on.
    bool GetUploadLinkStatus() override { return photos.size() < linkUpForSegments; }
    void DisconnectCurLink() override { ++disconnects; }
    uint64_t GetLinkDownTime() override { return 0; }

    std::vector<Bytes> frames;
    std::vector<std::shared_ptr<vc::CCameraMsg>> photos;  // file segments
    size_t linkUpForSegments = SIZE_MAX;                   // the link goes down after this many segments
    int disconnects = 0;
};

// Records function switches and applies them to the model, as the
// orchestrator does.
class CommandTasks : public LinkTasks {
public:
    explicit CommandTasks(vc::CCameraModel& model) : model_(model) {}
    void SwitchVcFunc(vc::VcFunctionT function, vc::VisionRspCodeT code) override {
        switches.emplace_back(function, code);
        model_.SetVcFunc(function);
    }
    std::vector<std::pair<int, int>> switches;

private:
    vc::CCameraModel& model_;
};

class CommandTest : public ModelTest {
protected:
    CommandTest() { vc::CCameraModel::SetSerialNum("SN-0042"); }

    void Command(uint32_t type, const Bytes& payload) { hb.DispatchVisionHbMsg(CommandMsg(type, payload)); }
    // The header's length counts the four fixed words and the data: 16 without data, 116 for the
    // 100 bytes of a hello.
    static Bytes Response(uint32_t command, uint32_t sub, uint32_t code, const Bytes& data = {}) {
        return WireBytes()
            .head(3, 16 + static_cast<uint32_t>(data.size()))
            .u32(command)
            .u32(sub)
            .u32(code)
            .u32(static_cast<uint32_t>(data.size()))
            .bytes(data);
    }
    static Bytes Status(uint32_t kind, uint32_t code) { return WireBytes().head(4, 8).u32(kind).u32(code); }
    static Bytes Hello(uint32_t code, const std::string& project, uint32_t soCap) {
        return Response(0, 0, code, WireBytes().text("SN-0042", 24).text("3.3", 8).text(project, 64).u32(soCap));
    }

    // A command message holding the frame, as the listener forwards it.
    std::shared_ptr<vc::CCameraMsg> CommandMsg(uint32_t type, const Bytes& payload) {
        const Bytes frame = WireBytes().head(type, static_cast<uint32_t>(payload.size())).bytes(payload);
        return model->GenCameraMsg(frame.data(), static_cast<int>(frame.size()), vc::CAMERA_MSG_HB_CMD);
    }

    // Members are built in this order and destroyed in reverse: the task takes the sink and a
    // pointer to the recorder, so it must come last.
    std::shared_ptr<FrameSink> sink = std::make_shared<FrameSink>();
    CommandTasks tasks{*model};
    vc::CTaskVisionHb hb{&tasks, model, sink};
};
