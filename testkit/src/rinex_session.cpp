/*
 * Turns a stream of receiver logs into RINEX files, one for observations and one per navigation
 * letter. Input decodes the logs one after another into a shared raw state, and the kind of log
 * decides which writer runs on it. Files are opened when first needed, so a session creates only
 * those it has data for. Finish completes and closes them, and the destructor calls it too.
 */
#include "testkit/rinex_session.h"

#include <cstdlib>

#include "devutil/gnss_sat.h"
#include "devutil/rinex_nav.h"

namespace testkit {

namespace {

using namespace gnss;

constexpr size_t kFileBuffer = 1 << 20;

FILE* Open(const std::filesystem::path& path) {
    FILE* fp = std::fopen(path.c_str(), "w+");
    if (fp == nullptr) {
        std::perror(path.c_str());
        // Aborts on failure, so callers never get a null file.
        std::abort();
    }
    // The buffer has to be set before any other operation on the stream.
    std::setvbuf(fp, nullptr, _IOFBF, kFileBuffer);
    return fp;
}

}  // namespace

RinexSession::RinexSession(std::filesystem::path base, const RinexSessionOptions& options)
    : base_(std::move(base)), raw_(std::make_unique<raw_t>()) {
    Initial_raw(raw_.get(), 0);
    raw_->numopt = options.boardType == 3;
    raw_->slotopt = options.boardType == 6;
    Initial_Rnx(&rnx_);
    rnx_.version = options.version;
    rnx_.boardtype = options.boardType;
    rnx_.interval = options.interval;
    // A receiver type longer than the field is cut to fit.
    std::snprintf(rnx_.rectype, sizeof rnx_.rectype, "%s", options.receiverType.c_str());
}

// Harmless after an explicit Finish, which leaves the file pointers null.
RinexSession::~RinexSession() { Finish(); }

std::filesystem::path RinexSession::NavPath(char letter) const { return base_.string() + "_" + letter + ".nav"; }

std::string RinexSession::NavLetters() const {
    std::string letters;
    for (const auto& [letter, file] : nav_) {
        letters += letter;
    }
    return letters;
}

void RinexSession::Input(std::string_view logs) {
    const auto* end = reinterpret_cast<const unsigned char*>(logs.data()) + logs.size();
    int left = static_cast<int>(logs.size());
    while (left > 0) {
        Initial_raw(raw_.get(), 1);
        // The decoder lowers left by what it consumed, and the next call resumes at end - left:
        // with 40 of 100 bytes left, at offset 60. The loop ends when left reaches 0.
        switch (input_korvanb(raw_.get(), end - left, &left)) {
            case kRawObservation:
                OnObservation();
                break;
            case kRawEphemeris:
                OnEphemeris();
                break;
            case kRawEvent:
                // An event before the first observation is dropped, as there is no file to mark
                // yet.
                if (obs_ != nullptr) {
                    WriteRinexObsRec(obs_, raw_.get(), &rnx_, kRnxEventMark);
                }
                break;
            case kRawIonUtc:
                OnIonUtc();
                break;
            case kRawStopAndGo:
                WriteStopAndGoInfo(obs_, raw_.get(), &rnx_);
                break;
            default:
                break;
        }
    }
}

void RinexSession::OnObservation() {
    if (obs_ == nullptr) {
        obs_ = Open(ObsPath());
        // Written at the first observation, so the header can use what the raw state holds by
        // then.
        WriteRinexObsHeader(obs_, raw_.get(), &rnx_);
    }
    std::qsort(raw_->obs.data, raw_->obs.n, sizeof(satobs_t), cmpobs);
    WriteRinexObsRec(obs_, raw_.get(), &rnx_, 0.0);
}

RinexSession::NavFile& RinexSession::Nav(char letter, int (*header)(FILE*, const rnx_t*)) {
    // Creates the entry with a null file on first use; the header is then written once per letter.
    NavFile& file = nav_[letter];
    if (file.fp == nullptr) {
        file.fp = Open(NavPath(letter));
        header(file.fp, &rnx_);
    }
    return file;
}

void RinexSession::OnEphemeris() {
    for (const RinexNavTarget& target : RinexNavTargets(satsys(raw_->ephsat, nullptr), rnx_.version)) {
        NavFile& file = Nav(target.file->letter, target.file->header);
        // One ephemeris can go to several files. The flag stays set once a record has been
        // written.
        file.hasRecords |= target.record(file.fp, raw_.get(), &rnx_) == 1;
    }
}

void RinexSession::OnIonUtc() {
    const auto gps = nav_.find('N');
    // Ionosphere and leap second data are written only to files that already have a record;
    // otherwise they are skipped.
    if (gps != nav_.end() && gps->second.hasRecords) {
        WriteRinexGpsEphIonPara(gps->second.fp, raw_->ion, &rnx_);
    }
    const auto glonass = nav_.find('G');
    if (glonass != nav_.end() && glonass->second.hasRecords) {
        WriteRinexGloEphCurleap(glonass->second.fp);
    }
}

// Call this after the last Input: a later log would open its file again with "w+", which empties
// it.
void RinexSession::Finish() {
    if (obs_ != nullptr) {
        WriteRinexObsApppos(obs_, raw_.get(), &rnx_);
        WriteRinexObsLastEpoch(obs_, &rnx_);
        std::fclose(obs_);
        obs_ = nullptr;
    }
    for (auto& [letter, file] : nav_) {
        if (file.fp != nullptr) {
            std::fclose(file.fp);
            // The entry stays in the map, so NavLetters still lists the file after it is closed.
            file.fp = nullptr;
        }
    }
}

}  // namespace testkit
