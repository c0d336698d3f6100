#include "hb/vision_requests.h"

#include <arpa/inet.h>

#include <cstring>

#include "hb/hb_frame_view.h"

namespace vc {

StartRequest ParseStartRequest(const unsigned char* payload, uint32_t length) {
    StartRequest request;
    if (length >= 4) {
        request.version = ReadLe32(payload);
    }
    if (length >= 8) {
        request.function = ReadLe32(payload + 4);
    }
    if (request.function == 2 && length >= 32) {
        const auto* text = reinterpret_cast<const char*>(payload + 8);
        request.udpAddress.emplace(text, strnlen(text, 16));
        request.frontPort = ReadLe32(payload + 24);
        request.bottomPort = ReadLe32(payload + 28);
    }
    return request;
}

bool IsIpv4Text(const std::string& text) {
    in_addr parsed{};
    return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

CameraDeviceRequest ParseCameraDeviceRequest(const unsigned char* payload, uint32_t length) {
    CameraDeviceRequest request;
    if (length >= 8) {
        request.onOff = ReadLe32(payload);
        request.frequency = ReadLe32(payload + 4);
        if (length >= 12) {
            request.camera = ReadLe32(payload + 8);
        }
    }
    return request;
}

std::optional<CameraParamsConfigMsg> ParseRunParams(const unsigned char* payload, uint32_t length) {
    if (length < sizeof(CameraParamsConfigMsg)) {
        return std::nullopt;
    }
    CameraParamsConfigMsg params{};
    std::memcpy(&params, payload, sizeof params);
    return params;
}

}  // namespace vc
