/*
 * Pairs PPS pulses with GNSS epochs to find the offset between host time and GPS time. Each event
 * overwrites its own side's stored times and is then compared with the latest of the other side. A
 * pair that meets gives a candidate, which counts towards sync or, once synced, may move the
 * offset.
 */
#include "pps_sync.h"

#include "logging/logger_helper.h"
#include "week_time.h"

namespace tilt {

namespace {

constexpr uint64_t kGnssAfterPulseMs = 250;  // exclusive
constexpr uint64_t kGnssBeforePulseMs = 19;
constexpr uint64_t kAgreementMs = 4;

}  // namespace

void PpsSync::OnImuPulse(uint64_t msSincePps, uint64_t hostMs) {
    ppsHost_ = hostMs - msSincePps;
    Tally(Event("PPS sync"));
}

void PpsSync::OnGnssSecond(uint32_t towMs, uint64_t hostMs) {
    gnssTow_ = towMs;
    gnssHost_ = hostMs;
    Tally(Event("GNSS sync"));
}

bool PpsSync::Event(const char* side) {
    if (!SidesMeet()) {
        return false;
    }
    const uint64_t candidate = WeekDiff(ppsHost_, gnssTow_);
    if (synced_) {
        return Follow(candidate);
    }
    const bool agreed = Agrees(candidate);
    // Logged before Tally counts this event, so NumSync shows the count without it.
    LogEvent(side);
    return agreed;
}

bool PpsSync::SidesMeet() const {
    // The order is tested first because the unsigned difference would wrap. For a pulse at 1000,
    // an epoch log at 1249 or 981 meets it; 1250 or 980 does not.
    return gnssHost_ >= ppsHost_ ? gnssHost_ - ppsHost_ < kGnssAfterPulseMs
                                 : ppsHost_ - gnssHost_ <= kGnssBeforePulseMs;
}

bool PpsSync::Agrees(uint64_t candidate) {
    // Zero stands for no offset yet. With 1000 held, 1004 agrees and 1005 does not.
    if (offset_ == 0 || candidate < offset_) {
        offset_ = candidate;
        return true;
    }
    return candidate - offset_ <= kAgreementMs;
}

bool PpsSync::Follow(uint64_t candidate) {
    const uint64_t drift = candidate > offset_ ? candidate - offset_ : offset_ - candidate;
    if (drift >= 1 && drift <= kAgreementMs) {
        offset_ = candidate;
        return true;
    }
    return false;
}

void PpsSync::Tally(bool agreed) {
    if (!agreed || synced_) {
        return;
    }
    if (++count_ >= kEventsToSync) {
        synced_ = true;
        LogEvent("PPS synced");
    }
}

void PpsSync::LogEvent(const char* side) const {
    RTK_LOGD("%s, PPS:%llu, GNSS:%llu, Tow:%lu, Offset:%llu, NumSync: %d", side,
             static_cast<unsigned long long>(ppsHost_), static_cast<unsigned long long>(gnssHost_),
             static_cast<unsigned long>(gnssTow_), static_cast<unsigned long long>(offset_), count_);
}

}  // namespace tilt
