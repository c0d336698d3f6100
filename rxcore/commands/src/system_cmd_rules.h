#pragma once

// The pure rules of the system commands: figures in, figures out, so that
// they can be checked without a controller.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "commands/calib_rules.h"
#include "iobase/rtk_types.h"

namespace syscmd {

// The elevation mask a static recording sets: a negative value is -1 (the
// board's own), a value above 90 folds back into 0..90 over half turns.
constexpr int NormaliseElevMask(int degrees) {
    if (degrees < 0) {
        return -1;
    }
    if (degrees <= 90) {
        return degrees;
    }
    const int folded = degrees % 180;
    return folded > 90 ? 180 - folded : folded;
}

// The voice prompts announcing mode and link, in the order they are played:
// none outside base and rover, the mode's prompt, then the link's when it
// has one. Unused places are 0.
struct VoicePrompts {
    std::array<int, 2> prompts{};
    int count = 0;
};
constexpr VoicePrompts PromptsForModeAndLink(int workMode, int baseLink, int roverLink) {
    VoicePrompts out;
    int link = 0;
    if (workMode == WORK_MODE_BASE) {
        out.prompts[out.count++] = AUDIO_PROMPT_BASE;
        link = baseLink;
    } else if (workMode == WORK_MODE_ROVER) {
        out.prompts[out.count++] = AUDIO_PROMPT_ROVER;
        link = roverLink;
    } else {
        return out;
    }
    switch (link) {
        case 1:
            out.prompts[out.count++] = AUDIO_PROMPT_RADIO;
            break;
        case 2:
        case 3:
        case 5:
        case 6:
            out.prompts[out.count++] = AUDIO_PROMPT_DEVNET;
            break;
        case 7:
        case 8:
        case 9:
            out.prompts[out.count++] = AUDIO_PROMPT_PDANET;
            break;
        default:
            break;
    }
    return out;
}

// The RTCM cut-off after one step up or down, kept within 0..15, and whether
// the board is to be told (not when the step hit a bound).
struct CutoffStep {
    int value;
    bool tellBoard;
};
constexpr int kRtcmCutoffMax = 15;
constexpr CutoffStep StepRtcmCutoff(int current, bool up) {
    const int next = up ? current + 1 : current - 1;
    if (next > kRtcmCutoffMax) {
        return {kRtcmCutoffMax, false};
    }
    if (next < 0) {
        return {0, false};
    }
    return {next, true};
}

// The texts of a firmware download progress: the display's message box and
// the field-book report (unframed). Above 100 the download failed.
struct UpgradeProgressTexts {
    std::string display;
    std::string report;
};
inline UpgradeProgressTexts UpgradeProgress(uint32_t percent) {
    if (percent > 100) {
        return {"Upgrade failed!", "#upgrade,fail"};
    }
    return {"Upgrade " + std::to_string(percent) + "%", "#upgrade,download," + std::to_string(percent)};
}

// A source-table request as the payload carries it: the caster's port in
// the low half of the first 32-bit word, its address (bytes 4-131) and the
// credential (bytes 196-227), each ending at a NUL or its field's end.
struct SrcTblRequest {
    unsigned short port;
    std::string address;
    std::string credential;
};
constexpr size_t kSrcTblReqSize = 228;
constexpr size_t kSrcTblAddressAt = 4, kSrcTblAddressMax = 128;
constexpr size_t kSrcTblCredentialAt = 196, kSrcTblCredentialMax = 32;

inline std::optional<SrcTblRequest> DecodeSrcTblReq(const char* data, size_t size) {
    if (data == nullptr || size < kSrcTblReqSize) {
        return std::nullopt;
    }
    uint32_t port = 0;
    std::memcpy(&port, data, sizeof port);
    const auto field = [data](size_t at, size_t max) { return std::string(data + at, ::strnlen(data + at, max)); };
    SrcTblRequest request{static_cast<unsigned short>(port & 0xffffU), field(kSrcTblAddressAt, kSrcTblAddressMax),
                          field(kSrcTblCredentialAt, kSrcTblCredentialMax)};
    if (port == 0 || request.address.empty()) {
        return std::nullopt;
    }
    return request;
}

// The payload of a request: zeroed, the port as a 32-bit int, then at most
// 128 characters of the address and 32 of the credential (a text that fills
// its field has no terminator there).
inline std::array<char, kSrcTblReqSize> EncodeSrcTblReq(const SrcTblRequest& request) {
    std::array<char, kSrcTblReqSize> payload{};
    const int32_t port = request.port;
    std::memcpy(payload.data(), &port, sizeof port);
    const auto put = [&payload](size_t at, size_t max, const std::string& text) {
        std::memcpy(payload.data() + at, text.data(), std::min(text.size(), max));
    };
    put(kSrcTblAddressAt, kSrcTblAddressMax, request.address);
    put(kSrcTblCredentialAt, kSrcTblCredentialMax, request.credential);
    return payload;
}

}  // namespace syscmd
