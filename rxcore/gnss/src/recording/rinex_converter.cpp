/*
 * Turns binary receiver logs into RINEX text, one log at a time. Setup loads the options into the
 * decoder state raw_ and the writer state rnx_; Convert decodes a log into raw_ and picks the
 * observation or navigation files by the result code. The counters epochs_ and Nav::records decide
 * whether later additions, such as events, have records to follow. SetPathPrefix has to come
 * before the first Convert, since files take their names when they open, and Finish ends a
 * segment.
 */
#include "rinex_converter.h"

#include <algorithm>
#include <cstdlib>

#include "devutil/gnss_sat.h"
#include "devutil/rinex_nav.h"

namespace recording {

namespace {

using namespace gnss;

constexpr int kReceiverKindQl74 = 5;
constexpr int kReceiverKindQl75 = 9;
constexpr int kNumberingKind = 3;    // decoder: satellites numbered by the direct rule
constexpr int kSlotKind = 6;         // decoder: frequency slots as tracked
constexpr int kNullAntennaRefs = 3;  // antenna references 0, 1 and 2 name no antenna
constexpr char kDefaultMarker[] = "KORVAN";
constexpr char kNullAntenna[] = "ADVNULLANTENNA";
constexpr char kObsLetter = 'O';
constexpr char kGpsLetter = 'N';
constexpr char kGlonassLetter = 'G';

// Gives the event mark the signature WriteAfterEpochs takes, with kRnxEventMark in place of the
// 0.0 an ordinary epoch passes.
int EventMark(FILE* fp, const raw_t* raw, rnx_t* rnx) { return WriteRinexObsRec(fp, raw, rnx, kRnxEventMark); }

}  // namespace

RinexConverter::RinexConverter() : raw_(std::make_unique<raw_t>()) {}

RinexConverter::~RinexConverter() = default;

void RinexConverter::Setup(const RinexSetup& setup) {
    obs_.Reset();
    epochs_ = 0;
    nav_.clear();
    converts_ = setup.version != 0;

    // The options go in after both Initial calls, so these cannot overwrite them.
    Initial_raw(raw_.get(), 0);
    Initial_Rnx(&rnx_);
    std::copy(setup.antenna.begin(), setup.antenna.end(), rnx_.antdel);
    rnx_.interval = setup.interval;
    raw_->anth = static_cast<float>(setup.antenna[0]);
    if (setup.receiverKind == kReceiverKindQl74 || setup.receiverKind == kReceiverKindQl75) {
        std::snprintf(rnx_.rectype, sizeof rnx_.rectype, "%s",
                      setup.receiverKind == kReceiverKindQl74 ? "QL74C" : "QL75C");
        raw_->numopt = raw_->slotopt = 0;
    } else {
        // At most one of the two is set: kind 3 gives numopt 1 and slotopt 0, kind 6 the reverse,
        // other kinds 0 and 0.
        raw_->numopt = setup.receiverKind == kNumberingKind;
        raw_->slotopt = setup.receiverKind == kSlotKind;
    }
    const char* marker = setup.marker.empty() ? kDefaultMarker : setup.marker.c_str();
    std::snprintf(rnx_.marker, sizeof rnx_.marker, "%s", marker);
    std::snprintf(rnx_.markerno, sizeof rnx_.markerno, "%s", marker);
    rnx_.boardtype = setup.receiverKind;
    if (setup.antennaRef >= 0 && setup.antennaRef < kNullAntennaRefs) {
        std::snprintf(raw_->anttype, sizeof raw_->anttype, "%s", kNullAntenna);
        std::snprintf(rnx_.anttype, sizeof rnx_.anttype, "%s", kNullAntenna);
    }
    if (converts_) {
        rnx_.version = setup.version;
    }
}

int RinexConverter::Convert(const char* log, int length) {
    if (log == nullptr || length < 1) {
        return -1;
    }
    Initial_raw(raw_.get(), 1);
    int left = length;
    const int result = input_korvanb(raw_.get(), reinterpret_cast<const unsigned char*>(log), &left);
    switch (result) {
        case kRawObservation:
            OnObservation();
            break;
        case kRawEphemeris:
            OnEphemeris();
            break;
        case kRawEvent:
            WriteAfterEpochs(EventMark);
            break;
        case kRawIonUtc:
            OnIonUtc();
            break;
        case kRawStopAndGo:
            WriteAfterEpochs(WriteStopAndGoInfo);
            break;
        default:
            break;
    }
    return result;
}

void RinexConverter::OnObservation() {
    // The week is 0 until a log sets it, and an epoch without a time must not create the file.
    if (raw_->week == 0) {
        return;
    }
    FILE* fp = obs_.Open(PathOf(kObsLetter), [this](FILE* f) { WriteRinexObsHeader(f, raw_.get(), &rnx_); });
    if (fp == nullptr) {
        return;
    }
    std::qsort(raw_->obs.data, raw_->obs.n, sizeof(satobs_t), cmpobs);
    // An epoch counts only when the writer reports 1 and the stream holds no error;
    // WriteAfterEpochs relies on that count.
    if (WriteRinexObsRec(fp, raw_.get(), &rnx_, 0.0) == 1 && obs_.Check()) {
        ++epochs_;
    }
}

void RinexConverter::WriteAfterEpochs(int (*writer)(FILE*, const raw_t*, rnx_t*)) {
    if (epochs_ > 0 && obs_.IsOpen()) {
        writer(obs_.fp(), raw_.get(), &rnx_);
        obs_.Check();
    }
}

void RinexConverter::OnEphemeris() {
    for (const RinexNavTarget& target : RinexNavTargets(satsys(raw_->ephsat, nullptr), rnx_.version)) {
        // The entry for a letter is made at its first use, so each target file keeps its own
        // header and record count.
        Nav& nav = nav_[target.file->letter];
        FILE* fp = nav.file.Open(PathOf(target.file->letter), [&](FILE* f) { target.file->header(f, &rnx_); });
        // A file that failed earlier yields null here and is skipped, while the other targets
        // still get the record.
        if (fp != nullptr && target.record(fp, raw_.get(), &rnx_) == 1 && nav.file.Check()) {
            ++nav.records;
        }
    }
}

RecordFile* RinexConverter::NavWithRecords(char letter) {
    const auto found = nav_.find(letter);
    return found != nav_.end() && found->second.records > 0 && found->second.file.IsOpen() ? &found->second.file
                                                                                           : nullptr;
}

// The GPS part goes to the N file and the GLONASS part to the G file, each only when that file
// already holds an ephemeris; the mixed P file gets neither here.
void RinexConverter::OnIonUtc() {
    if (RecordFile* gps = NavWithRecords(kGpsLetter)) {
        WriteRinexGpsEphIonPara(gps->fp(), raw_->ion, &rnx_);
        gps->Check();
    }
    if (RecordFile* glonass = NavWithRecords(kGlonassLetter)) {
        WriteRinexGloEphCurleap(glonass->fp());
        glonass->Check();
    }
}

void RinexConverter::Finish() {
    // Both rewrites need the stream still open, so they come before Close; a segment ended by
    // Close alone goes without them.
    if (obs_.IsOpen()) {
        WriteRinexObsApppos(obs_.fp(), raw_.get(), &rnx_);
        WriteRinexObsLastEpoch(obs_.fp(), &rnx_);
        obs_.Check();
    }
    Close();
}

void RinexConverter::Close() {
    obs_.Close();
    for (auto& [letter, nav] : nav_) {
        nav.file.Close();
    }
}

void RinexConverter::Flush() {
    obs_.Flush();
    for (auto& [letter, nav] : nav_) {
        nav.file.Flush();
    }
}

bool RinexConverter::IsOpen() const {
    return obs_.IsOpen() ||
           std::any_of(nav_.begin(), nav_.end(), [](const auto& entry) { return entry.second.file.IsOpen(); });
}

std::string RinexConverter::PathOf(char letter) const { return prefix_ + letter; }

}  // namespace recording
