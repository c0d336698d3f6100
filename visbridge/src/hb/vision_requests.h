#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Commands 7, 9, 10, 11, 12: the project id, text up to the first NUL of
// 64 bytes; none when the payload is shorter.
std::optional<std::string> ParseProjectId(const unsigned char* payload, uint32_t length);

// Command 1: the thumbnail name, text up to the first NUL within the payload.
std::string ParseDetailPictureName(const unsigned char* payload, uint32_t length);
// A detail picture name we read: a plain file name whose name with ".raw"
// fits the 80-byte name field.
bool IsDetailPictureName(const std::string& name);
inline constexpr size_t kMaxDetailPictureName = 75;

// Commands 20 and 30. Names lose their blanks and "/" at both ends; empty
// recording names are dropped.
struct CalibRequest {
    std::string mark;
    std::vector<std::string> recordings;
    bool countForm = false;
    uint32_t count = 0;  // as the request states it (count form only)
};
// None when the payload is shorter than 32 bytes.
std::optional<CalibRequest> ParseCalibRequest(const unsigned char* payload, uint32_t length);
// Commands 21 and 31: the mark name; none for 31 bytes or fewer.
std::optional<std::string> ParseCheckRequest(const unsigned char* payload, uint32_t length);

}  // namespace vc
