#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "devutil/raw_input.h"
#include "devutil/rinex_obs.h"

// Drives the raw log decoder and the RINEX writers in the order a raw-data
// recording session does: Initial_raw and Initial_Rnx with the options and
// version at the start; for every log Initial_raw(raw, 1), input_korvanb
// and the writer its result calls for; the approximate-position and
// last-epoch rewrites at the end.
namespace testkit {

struct RinexSessionOptions {
    int version = 304;
    int boardType = 9;
    std::string receiverType = "QL75C";
    double interval = 0.0;  // the header's interval, 0 = unknown
};

class RinexSession {
public:
    // Files are named after `base`: base + ".obs" and, per navigation
    // file, base + "_" + its letter + ".nav" (P mixed, N GPS, G GLONASS,
    // L Galileo, Q QZSS, C BeiDou).
    RinexSession(std::filesystem::path base, const RinexSessionOptions& options);
    ~RinexSession();
    RinexSession(const RinexSession&) = delete;
    RinexSession& operator=(const RinexSession&) = delete;

    // Complete logs, any number.
    void Input(std::string_view logs);
    // The closing rewrites; closes every file.
    void Finish();

    std::filesystem::path ObsPath() const { return base_.string() + ".obs"; }
    std::filesystem::path NavPath(char letter) const;
    // Letters of the navigation files written.
    std::string NavLetters() const;

private:
    struct NavFile {
        FILE* fp = nullptr;
        bool hasRecords = false;
    };

    void OnObservation();
    void OnEphemeris();
    void OnIonUtc();
    NavFile& Nav(char letter, int (*header)(FILE*, const gnss::rnx_t*));

    std::filesystem::path base_;
    std::unique_ptr<gnss::raw_t> raw_;
    gnss::rnx_t rnx_{};
    FILE* obs_ = nullptr;
    std::map<char, NavFile> nav_;
};

}  // namespace testkit
