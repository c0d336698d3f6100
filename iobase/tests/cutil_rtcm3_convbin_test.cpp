// The station messages 1006 and 1033 as our decoder reads them and as
// RTKLIB's convbin writes them into a RINEX header, from the same frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "iobase/cutil.h"
#include "iobase/rtcm3_parser.h"
#include "iobase/rtk_types.h"
#include "rtcm3_station_builders.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/run_program.h"
#include "testkit/temp_dir.h"
#include "testkit/test_data.h"

namespace iobase_test {
namespace {

// The whole frames of the recording, in order.
std::vector<Bytes> Frames(const Bytes& recording) {
    RecordingParser frames;
    CRtcm3Parser(&frames).PutData(recording.data(), static_cast<unsigned>(recording.size()));
    return frames.rtcm3;
}

// The header line of RINEX whose label (columns 61-80) starts with label.
RX_GCC12_STRING_WARNINGS_OFF
std::string HeaderLine(const std::string& rinex, const std::string& label) {
    std::istringstream lines(rinex);
    for (std::string line; std::getline(lines, line) && line.find("END OF HEADER") == std::string::npos;) {
        if (line.size() > 60 && line.compare(60, label.size(), label) == 0) {
            return line;
        }
    }
    return {};
}
RX_GCC12_STRING_WARNINGS_ON

TEST(Rtcm3StationMessages, AgreeWithConvbin) {
    // convbin takes station messages of the station id its observations
    // carry (0 in this recording) once an epoch has been seen, and the
    // recording's own 1005 would overwrite the position: it is left out.
    const Bytes position = Rtcm1006(0, -2612345.6789, 4312345.4321, -3698765.0001, 1.8765);
    const Bytes antenna = Rtcm1033(0, "TRM55971.00     TZGD");
    Bytes stream;
    bool inserted = false;
    for (const Bytes& frame : Frames(testkit::ReadDataFile("testglo.rtcm3"))) {
        const unsigned msgNo = CUtil::GetBitu(U8(frame), 24, 12);
        if (msgNo != 1005) {
            stream += frame;
        }
        if (msgNo == 1012 && !inserted) {
            stream += position + antenna;
            inserted = true;
        }
    }
    ASSERT_TRUE(inserted);
    testkit::TempDir dir;
    testkit::WriteFile(dir / "station.rtcm3", stream);
    // Its exit status does not matter: convbin has been seen to crash at exit
    // after writing its output.
    ASSERT_NE(-1, testkit::RunProgram({"convbin", "-r", "rtcm3", (dir / "station.rtcm3").string(), "-o",
                                       (dir / "station.obs").string()}))
        << "convbin (Debian package rtklib) is needed";
    const std::string rinex = testkit::ReadFile(dir / "station.obs");
    ASSERT_FALSE(rinex.empty());

    Rtcm_tag rtcm{};
    ASSERT_EQ(4, CUtil::Rtcm3Decode(1006, position.data(), &rtcm));
    ASSERT_EQ(14, CUtil::Rtcm3Decode(1033, antenna.data(), &rtcm));

    std::istringstream xyz(HeaderLine(rinex, "APPROX POSITION XYZ").substr(0, 60));
    double x = 0, y = 0, z = 0;
    ASSERT_TRUE(xyz >> x >> y >> z);
    EXPECT_NEAR(x, rtcm.refPos[0], 0.00005);
    EXPECT_NEAR(y, rtcm.refPos[1], 0.00005);
    EXPECT_NEAR(z, rtcm.refPos[2], 0.00005);
    EXPECT_LT(rtcm.refPos[0], 0.0);
    const double height = std::strtod(HeaderLine(rinex, "ANTENNA: DELTA H/E/N").c_str(), nullptr);
    EXPECT_NEAR(height, rtcm.antHeight, 0.00005);
    EXPECT_EQ(HeaderLine(rinex, "ANT # / TYPE").substr(20, 20), rtcm.antDescriptor);
}

}  // namespace
}  // namespace iobase_test
