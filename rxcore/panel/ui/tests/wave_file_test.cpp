#include "panelui/wave_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"
#include "wav_splicer.h"

namespace {

using wav_splicer::Chunk;
using wav_splicer::FormatBody;
using wav_splicer::Splice;

std::string Pattern(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + i * 7);
    }
    return bytes;
}

const std::string kPcm16 = FormatBody(1, 1, 8000, 16);
const std::string kSamples = Pattern(600, 1);
const std::string kOtherSamples = Pattern(301, 9);

struct ParseCase {
    const char* name;
    std::string file;
    std::string data;     // what the parser must deliver (empty: none)
    const char* logLine;  // a line the parse must log, or null
    int formatTag = 1;
};

std::vector<ParseCase> Cases() {
    const Chunk fmt{"fmt ", kPcm16};
    const Chunk data{"data", kSamples};
    return {
        {"Plain", Splice({fmt, data}), kSamples, nullptr},
        {"Fmt18", Splice({{"fmt ", FormatBody(1, 1, 8000, 16, 18)}, data}), kSamples, nullptr},
        {"Fmt40Tag1WithOddListAndFact",
         Splice({{"fmt ", FormatBody(1, 1, 8000, 16, 40)}, {"LIST", "INFOabc"}, {"fact", Pattern(4, 0)}, data}),
         kSamples, nullptr},
        {"Fmt40KeepsItsTag", Splice({{"fmt ", FormatBody(0xFFFE, 1, 8000, 16, 40)}, data}), kSamples, nullptr, 0xFFFE},
        {"Fmt20", Splice({{"fmt ", FormatBody(1, 1, 8000, 16, 20)}, data}), "", "fmt chunk size invalid."},
        {"ShortFmt", Splice({fmt}).substr(0, 30), "", "fmt chunk red invalid."},
        {"DataSizeAllOnes", Splice({fmt, {"data", kSamples, 0xFFFFFFFFu}}), "", "wav data chunk too large."},
        {"DataOver2MiB", Splice({fmt, {"data", std::string(3000000, 'x')}}), "", "wav data chunk too large."},
        {"DataOf2MiBWithPad", Splice({fmt, {"data", std::string(2097151, 'x')}}), std::string(2097151, 'x'), nullptr},
        {"TwoDataChunksLaterWins", Splice({fmt, data, {"data", kOtherSamples}}), kOtherSamples, nullptr},
        {"ShortData", Splice({fmt, {"data", kSamples, 900}}), "", "data chunk read failed."},
        {"ShortFact", Splice({fmt, {"fact", "ab"}, data}), "", "fact chunk read failed."},
        {"RiffSizeEndsBeforeData", Splice({fmt, data}, 4 + 8 + 16), "", nullptr},
        {"NotRiff", "RIFX" + Splice({fmt, data}).substr(4), "", "Invalid RIFF File"},
        {"NotWave", Splice({fmt, data}, std::nullopt, "AVI "), "", "Invalid WAVE File"},
        {"Empty", "", "", "Invalid RIFF File"},
    };
}

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class WaveFileParseTest : public ::testing::TestWithParam<ParseCase> {};

void ExpectParsed(const CWaveFile& wave, const ParseCase& c) {
    EXPECT_EQ(c.data.size(), static_cast<size_t>(wave.DataSize()));
    if (c.data.empty()) {
        EXPECT_EQ(nullptr, wave.GetData());
        return;
    }
    ASSERT_NE(nullptr, wave.GetData());
    EXPECT_EQ(c.data, std::string(wave.GetData(), static_cast<size_t>(wave.DataSize())));
    EXPECT_EQ(c.formatTag, wave.AudioFmt());
    EXPECT_EQ(1, wave.NumChannels());
    EXPECT_EQ(8000, wave.SampleRate());
    EXPECT_EQ(16, wave.BitsPerSample());
}

// The same bytes parse alike from a file and from memory.
TEST_P(WaveFileParseTest, FromFileAndFromMemory) {
    const ParseCase& c = GetParam();
    testkit::TempDir dir;
    testkit::WriteFile(dir / "case.wav", c.file);

    testkit::OutputCapture log(STDOUT_FILENO);
    const CWaveFile fromFile((dir / "case.wav").c_str());
    const std::string logged = log.Take();
    ExpectParsed(fromFile, c);
    if (c.logLine != nullptr) {
        EXPECT_NE(std::string::npos, logged.find(c.logLine)) << logged;
    }

    CMemoryByteReader reader({reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size()});
    ExpectParsed(CWaveFile(reader, "memory"), c);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WaveFileParseTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaveFileTest, AMissingFileLogsAndGivesNoData) {
    testkit::OutputCapture log(STDOUT_FILENO);
    const CWaveFile wave("/nonexistent/prompt.wav");
    EXPECT_NE(std::string::npos, log.Take().find("Wav file /nonexistent/prompt.wav open failed."));
    EXPECT_EQ(nullptr, wave.GetData());
    EXPECT_EQ(0, wave.DataSize());
    EXPECT_EQ(nullptr, CWaveFile("").GetData());
}

}  // namespace
