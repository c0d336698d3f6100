/*
 * Turns the bytes of request payloads into structs and strings, holding no state between calls. A
 * payload that is too short yields either default values or no result, depending on the request.
 * Fixed-width text fields go through FieldText, and names in the calibration requests also through
 * TrimmedName. The parsers check lengths, not meaning: whether an address or a picture name is
 * usable is answered by IsIpv4Text and IsDetailPictureName.
 */
#include "hb/vision_requests.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "common/vc_common.h"
#include "hb/hb_frame_view.h"
#include "taskkit/comm_func.h"

namespace vc {

StartRequest ParseStartRequest(const unsigned char* payload, uint32_t length) {
    StartRequest request;
    if (length >= 4) {
        request.version = ReadLe32(payload);
    }
    if (length >= 8) {
        request.function = ReadLe32(payload + 4);
    }
    // The layout is version at 0, function at 4, address text at 8 to 23, then the ports at 24 and
    // 28, 32 bytes in all. A shorter request with function 2 keeps udpAddress unset, which differs
    // from an address that is present but empty.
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
    // Copied rather than cast, since the payload need not be aligned for the record. Bytes beyond
    // the record are ignored.
    std::memcpy(&params, payload, sizeof params);
    return params;
}

namespace {

// A field filled to its last byte has no NUL, so the search stops at the field's size.
std::string FieldText(const unsigned char* field, size_t size) {
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, size));
}

std::string TrimmedName(const unsigned char* field, size_t size) {
    std::string name = FieldText(field, size);
    CCommFunc::trim(name, {' ', '/'});
    return name;
}

constexpr uint32_t kMarkField = 32;
constexpr uint32_t kNameField = 64;
// 32 + 64 = 96 bytes. The count form with whole names takes 36, 100, 164 and so on, so the two
// forms do not share a length.
constexpr uint32_t kSingleNameRequest = kMarkField + kNameField;
constexpr uint32_t kCountEnd = kMarkField + 4;

}  // namespace

std::optional<std::string> ParseProjectId(const unsigned char* payload, uint32_t length) {
    if (length < kNameField) {
        return std::nullopt;
    }
    return FieldText(payload, kNameField);
}

std::string ParseDetailPictureName(const unsigned char* payload, uint32_t length) { return FieldText(payload, length); }

bool IsDetailPictureName(const std::string& name) {
    return name.size() <= kMaxDetailPictureName && CVcCommon::IsPlainFileName(name);
}

std::optional<CalibRequest> ParseCalibRequest(const unsigned char* payload, uint32_t length) {
    if (length < kMarkField) {
        return std::nullopt;
    }
    CalibRequest request;
    request.mark = TrimmedName(payload, kMarkField);
    std::vector<std::string> names;
    // The exact length alone selects the single-name form. Payloads of 32 to 35 bytes carry just
    // the mark.
    if (length == kSingleNameRequest) {
        names.push_back(TrimmedName(payload + kMarkField, kNameField));
    } else if (length >= kCountEnd) {
        request.countForm = true;
        request.count = ReadLe32(payload + kMarkField);
        // The stated count is limited to the names that fit: a count of 5 in 164 bytes gives (164
        // - 36) / 64 = 2 names, while request.count stays 5.
        const uint32_t fit = (length - kCountEnd) / kNameField;
        for (uint32_t i = 0; i < std::min(request.count, fit); ++i) {
            names.push_back(TrimmedName(payload + kCountEnd + kNameField * i, kNameField));
        }
    }
    for (std::string& name : names) {
        if (!name.empty()) {
            request.recordings.push_back(std::move(name));
        }
    }
    return request;
}

std::optional<std::string> ParseCheckRequest(const unsigned char* payload, uint32_t length) {
    if (length <= kMarkField - 1) {
        return std::nullopt;
    }
    return TrimmedName(payload, kMarkField);
}

}  // namespace vc
