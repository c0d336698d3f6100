#pragma once

#include <cstdint>
#include <string_view>

// The satellite systems of the GNSS mask. A set bit masks the system (the
// board leaves it idle); each system's bit is kept in the configuration as
// its key holding 1 or 0.
inline constexpr uint32_t kMaskGps = 1u << 0;
inline constexpr uint32_t kMaskGlo = 1u << 6;
inline constexpr uint32_t kMaskBds = 1u << 12;
inline constexpr uint32_t kMaskGal = 1u << 18;
inline constexpr uint32_t kMaskQzss = 1u << 24;
inline constexpr uint32_t kMaskSbas = 1u << 30;

struct GnssMaskSystem {
    uint32_t bit;
    std::string_view word;  // as the mask report names it
    const char* key;
};

// In the order of the mask report and of the keys in the file.
inline constexpr GnssMaskSystem kGnssMaskSystems[] = {
    {kMaskGps, "gps", "MASK_GPS"}, {kMaskGlo, "glo", "MASK_GLO"},    {kMaskBds, "bds", "MASK_BDS"},
    {kMaskGal, "gal", "MASK_GAL"}, {kMaskQzss, "qzss", "MASK_QZSS"}, {kMaskSbas, "sbas", "MASK_SBAS"},
};
