#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/vision_records.h"

namespace vc {

// The field book's request payloads as the command task reads them. Every
// decoder reads only within `length` bytes.

// Command 0. Shorter than 4 bytes: version 0; shorter than 8: survey.
struct StartRequest {
    uint32_t version = 0;
    uint32_t function = 1;
    // Stakeout only, from a payload of 32 bytes or more.
    std::optional<std::string> udpAddress;  // text up to the first NUL of 16 bytes
    uint32_t frontPort = 0;
    uint32_t bottomPort = 0;
};
StartRequest ParseStartRequest(const unsigned char* payload, uint32_t length);
// True for dotted IPv4 text.
bool IsIpv4Text(const std::string& text);

// Command 3. Shorter than 8 bytes: off, 0, camera 1; the camera is 1 when
// the payload is shorter than 12 bytes.
struct CameraDeviceRequest {
    uint32_t onOff = 0;
    uint32_t frequency = 0;
    uint32_t camera = 1;
};
CameraDeviceRequest ParseCameraDeviceRequest(const unsigned char* payload, uint32_t length);

// Command 5: none when shorter than the record.
std::optional<CameraParamsConfigMsg> ParseRunParams(const unsigned char* payload, uint32_t length);

}  // namespace vc
