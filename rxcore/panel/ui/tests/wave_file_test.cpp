/*
 * Checks CWaveFile against WAVE layouts, well-formed and broken, that are spliced together in
 * memory. Each table row gives a function that builds the file and one that builds the sample
 * bytes expected from it. The parameterised test parses the same bytes from a temporary file and
 * from memory and holds both results to the same expectations. A separate test covers paths that
 * give no file.
 */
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
        // The step of 7 shares no factor with 256, so the bytes repeat only after 256 of them.
        // Seed 1 gives 1, 8, 15, and a read that starts a few bytes off shows as a mismatch.
        bytes[i] = static_cast<char>(seed + i * 7);
    }
    return bytes;
}

// These constants are initialised in the order they stand, and kFmt and kData copy the strings, so
// the strings must come first.
const std::string kPcm16 = FormatBody(1, 1, 8000, 16);
const std::string kSamples = Pattern(600, 1);
// The odd length makes Splice add a pad byte, which must not turn up in the parsed data.
const std::string kOtherSamples = Pattern(301, 9);
const Chunk kFmt{"fmt ", kPcm16};
const Chunk kData{"data", kSamples};
constexpr size_t kOver2MiB = 3000000;
// One byte under 2 MiB: with its pad byte the chunk takes exactly 2097152 bytes and must still be
// accepted.
constexpr size_t kLargestOddData = 2097151;

std::string NoData() { return {}; }
std::string Samples() { return kSamples; }
std::string OtherSamples() { return kOtherSamples; }
std::string LargestOddData() { return std::string(kLargestOddData, 'x'); }

// A case's bytes are made by the test that runs it: the large ones would
// otherwise be built and copied at every start of this program.
struct ParseCase {
    const char* name;
    std::string (*file)();
    std::string (*data)();  // what the parser must deliver (empty: none)
    const char* logLine;    // a line the parse must log, or null
    // Compared only when data is expected. 0xFFFE must come back as 65534, not as the -2 of a
    // signed 16-bit value.
    int formatTag = 1;
};

// The sizes decide the broken cases. ShortFmt keeps 30 of 36 bytes, which leaves 10 of the 16
// format bytes. ShortData declares 900 bytes but holds 600. RiffSizeEndsBeforeData declares 28
// bytes, the form type plus the whole fmt chunk, so the data chunk lies outside the RIFF and must
// be ignored although its bytes are there.
const ParseCase kCases[] = {
    {"Plain", [] { return Splice({kFmt, kData}); }, Samples, nullptr},
    {"Fmt18", [] { return Splice({{"fmt ", FormatBody(1, 1, 8000, 16, 18)}, kData}); }, Samples, nullptr},
    {"Fmt40Tag1WithOddListAndFact",
     [] {
         // The LIST body has 7 bytes and takes 8 with its pad; a parser that skips only 7 misses
         // the start of the fact chunk.
         return Splice({{"fmt ", FormatBody(1, 1, 8000, 16, 40)}, {"LIST", "INFOabc"}, {"fact", Pattern(4, 0)}, kData});
     },
     Samples, nullptr},
    {"Fmt40KeepsItsTag", [] { return Splice({{"fmt ", FormatBody(0xFFFE, 1, 8000, 16, 40)}, kData}); }, Samples,
     nullptr, 0xFFFE},
    {"Fmt20", [] { return Splice({{"fmt ", FormatBody(1, 1, 8000, 16, 20)}, kData}); }, NoData,
     "fmt chunk size invalid."},
    {"ShortFmt", [] { return Splice({kFmt}).substr(0, 30); }, NoData, "fmt chunk red invalid."},
    {"DataSizeAllOnes", [] { return Splice({kFmt, {"data", kSamples, 0xFFFFFFFFu}}); }, NoData,
     "wav data chunk too large."},
    {"DataOver2MiB", [] { return Splice({kFmt, {"data", std::string(kOver2MiB, 'x')}}); }, NoData,
     "wav data chunk too large."},
    {"DataOf2MiBWithPad", [] { return Splice({kFmt, {"data", LargestOddData()}}); }, LargestOddData, nullptr},
    {"TwoDataChunksLaterWins", [] { return Splice({kFmt, kData, {"data", kOtherSamples}}); }, OtherSamples, nullptr},
    {"ShortData", [] { return Splice({kFmt, {"data", kSamples, 900}}); }, NoData, "data chunk read failed."},
    {"ShortFact", [] { return Splice({kFmt, {"fact", "ab"}, kData}); }, NoData, "fact chunk read failed."},
    {"RiffSizeEndsBeforeData", [] { return Splice({kFmt, kData}, 4 + 8 + 16); }, NoData, nullptr},
    {"NotRiff", [] { return "RIFX" + Splice({kFmt, kData}).substr(4); }, NoData, "Invalid RIFF File"},
    {"NotWave", [] { return Splice({kFmt, kData}, std::nullopt, "AVI "); }, NoData, "Invalid WAVE File"},
    {"Empty", [] { return std::string(); }, NoData, "Invalid RIFF File"},
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class WaveFileParseTest : public ::testing::TestWithParam<ParseCase> {};

void ExpectParsed(const CWaveFile& wave, const ParseCase& c, const std::string& data) {
    EXPECT_EQ(data.size(), static_cast<size_t>(wave.DataSize()));
    if (data.empty()) {
        // A rejected file must give a null pointer as well as size 0; its format fields are left
        // unchecked.
        EXPECT_EQ(nullptr, wave.GetData());
        return;
    }
    // ASSERT leaves this function on a null pointer, before a string is built from it.
    ASSERT_NE(nullptr, wave.GetData());
    EXPECT_EQ(data, std::string(wave.GetData(), static_cast<size_t>(wave.DataSize())));
    EXPECT_EQ(c.formatTag, wave.AudioFmt());
    EXPECT_EQ(1, wave.NumChannels());
    EXPECT_EQ(8000, wave.SampleRate());
    EXPECT_EQ(16, wave.BitsPerSample());
}

// The same bytes parse alike from a file and from memory.
TEST_P(WaveFileParseTest, FromFileAndFromMemory) {
    const ParseCase& c = GetParam();
    const std::string file = c.file();
    const std::string data = c.data();
    testkit::TempDir dir;
    testkit::WriteFile(dir / "case.wav", file);

    // Capturing starts before the constructor runs, because parsing and its logging happen there.
    testkit::OutputCapture log(STDOUT_FILENO);
    const CWaveFile fromFile((dir / "case.wav").c_str());
    const std::string logged = log.Take();
    ExpectParsed(fromFile, c, data);
    if (c.logLine != nullptr) {
        // Only the parse from the file has its log checked; the one from memory is held to the
        // data and format alone.
        EXPECT_NE(std::string::npos, logged.find(c.logLine)) << logged;
    }

    CMemoryByteReader reader({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
    ExpectParsed(CWaveFile(reader, "memory"), c, data);
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Layouts, WaveFileParseTest, ::testing::ValuesIn(kCases),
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
