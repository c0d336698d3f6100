/*
 * Plays small WAVE files through CAudioDev and compares the bytes that reach ALSA with the data
 * chunk of the file. The fixture points ALSA at a configuration that writes the sound to a file in
 * a temporary directory, and sox or the splicer makes the input. Where a second opinion helps, the
 * real aplay plays the same file into another output. A derived fixture puts scripts in place of
 * aplay and amixer to check the mode that runs external programs.
 */
#include "panelui/audio_dev.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/output_capture.h"
#include "testkit/run_program.h"
#include "testkit/temp_dir.h"
#include "wav_splicer.h"

namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::WriteFile;

// Prompts play through ALSA's file plugin into a file of the sandbox; aplay
// plays through the same configuration.
class AudioDevTest : public ::testing::Test {
protected:
    // The member initialisers have run by now, so pcmFile already has its path. Both variables
    // must be set before a test opens a device.
    AudioDevTest() {
        setenv("ALSA_CONFIG_PATH", RX_PANELUI_TEST_DATA "/alsa-file-over-null.conf", 1);
        setenv("RX_PCM_FILE", pcmFile.c_str(), 1);
    }

    // A 0.2 s tone made by sox with its encoding options.
    fs::path MakeTone(const std::string& name, const std::vector<std::string>& options, int rate = 8000) {
        const fs::path wav = dir / name;
        std::vector<std::string> argv = {"sox", "-n", "-r", std::to_string(rate)};
        argv.insert(argv.end(), options.begin(), options.end());
        // Options placed after -n and before the output name describe the output. At 8000 Hz the
        // 0.2 s are 1600 frames, or 3200 bytes in 16-bit mono.
        argv.insert(argv.end(), {wav.string(), "synth", "0.2", "sine", "440"});
        // EXPECT, because the ASSERT macros return without a value and can't be used in a function
        // that returns one.
        EXPECT_EQ(0, testkit::RunProgram(argv)) << name;
        return wav;
    }

    // A file without a data chunk gives an empty string, so a comparison with the result means
    // something only when it isn't empty.
    static std::string DataChunk(const fs::path& wav) {
        const auto chunks = wav_splicer::ReadChunks(ReadFile(wav));
        const wav_splicer::Chunk* data = wav_splicer::Find(chunks, "data");
        return data != nullptr ? data->body : std::string();
    }

    // A missing file and an empty one both read as "", so tests of refused files needn't know
    // whether the device was opened.
    std::string Played() const { return fs::exists(pcmFile) ? ReadFile(pcmFile) : std::string(); }

    // Plays one file through an opened device, as a prompt does.
    int PlayFile(CAudioDev& audio, const fs::path& wav) {
        // Gives back the result of Play alone; a failed Open is reported here and the call goes
        // on. The device is closed before the caller reads the output file.
        EXPECT_EQ(0, audio.Open("default"));
        const int result = audio.Play(wav.string());
        audio.Close();
        return result;
    }

    testkit::SysRoot root;
    // Must stay above pcmFile, whose initialiser uses it: members are built in the order they are
    // declared.
    testkit::TempDir dir;
    const fs::path pcmFile = dir / "played.pcm";
};

// One encoding under test: the sox options that produce it and the ALSA format used to work out
// its silence.
struct SoxFormat {
    const char* name;
    std::vector<std::string> options;
    snd_pcm_format_t format;  // what aplay plays it as
    // aplay plays only PCM WAVE files: the companded data goes to it raw,
    // with this format name.
    const char* aplayRawFormat = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const SoxFormat& format, std::ostream* out) { *out << format.name; }

class AudioDevSoxTest : public AudioDevTest, public ::testing::WithParamInterface<SoxFormat> {};

// What the player writes is the data chunk; aplay writes the same, padded to
// whole periods with the format's silence.
TEST_P(AudioDevSoxTest, WritesTheDataChunkAsAplayDoes) {
    const SoxFormat& format = GetParam();
    const fs::path wav = MakeTone(std::string(format.name) + ".wav", format.options);
    const std::string data = DataChunk(wav);
    // Without this check an empty chunk would equal an empty output and the comparison would prove
    // nothing.
    ASSERT_FALSE(data.empty());

    CAudioDev audio(false);
    EXPECT_EQ(0, PlayFile(audio, wav));
    EXPECT_EQ(data, Played());

    const fs::path aplayFile = dir / "aplay.pcm";
    // Sends aplay's sound to a file of its own, apart from what the player wrote.
    setenv("RX_PCM_FILE", aplayFile.c_str(), 1);
    std::vector<std::string> aplay = {"aplay", "-q", wav.string()};
    if (format.aplayRawFormat != nullptr) {
        WriteFile(dir / "data.raw", data);
        aplay = {"aplay",
                 "-q",
                 "-t",
                 "raw",
                 "-f",
                 format.aplayRawFormat,
                 "-r",
                 "8000",
                 "-c",
                 "1",
                 (dir / "data.raw").string()};
    }
    ASSERT_EQ(0, testkit::RunProgram(aplay));
    const std::string theirs = ReadFile(aplayFile);
    ASSERT_GE(theirs.size(), data.size());
    EXPECT_EQ(data, theirs.substr(0, data.size()));
    // What aplay wrote beyond the data must be padding. The length is turned from bytes into
    // samples: 96 surplus bytes of 24-bit packed samples are 96 * 8 / 24 = 32. Silence has to come
    // from ALSA because it isn't zero in every format; for U8 it is 0x80.
    std::vector<unsigned char> silence(theirs.size() - data.size());
    if (!silence.empty()) {
        snd_pcm_format_set_silence(
            format.format, silence.data(),
            static_cast<unsigned>(silence.size() * 8 / snd_pcm_format_physical_width(format.format)));
        EXPECT_EQ(std::string(silence.begin(), silence.end()), theirs.substr(data.size()));
    }
}

// The wavpcm type makes sox write the plain PCM tag for 24 bits; it would otherwise write the
// extensible one, which the player refuses. Only the two companded cases name a raw format, which
// sends them to aplay as bare data.
INSTANTIATE_TEST_SUITE_P(
    Encodings, AudioDevSoxTest,
    ::testing::Values(SoxFormat{"U8", {"-e", "unsigned", "-b", "8", "-c", "1"}, SND_PCM_FORMAT_U8},
                      SoxFormat{"S16Stereo", {"-e", "signed", "-b", "16", "-c", "2"}, SND_PCM_FORMAT_S16_LE},
                      SoxFormat{"S24", {"-e", "signed", "-b", "24", "-c", "2", "-t", "wavpcm"}, SND_PCM_FORMAT_S24_3LE},
                      SoxFormat{"ALaw", {"-e", "a-law", "-c", "1"}, SND_PCM_FORMAT_A_LAW, "A_LAW"},
                      SoxFormat{"MuLaw", {"-e", "mu-law", "-c", "1"}, SND_PCM_FORMAT_MU_LAW, "MU_LAW"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioDevTest, APromptPlaysTheFileOfItsLanguage) {
    const fs::path cn = root.at("/opt/korvan/audio/cn");
    fs::create_directories(cn);
    const fs::path tone = MakeTone("fixed.wav", {"-e", "signed", "-b", "16", "-c", "1"});
    fs::copy_file(tone, cn / "fixed.wav");

    CAudioDev audio(false);
    EXPECT_EQ(1, audio.Lang(1));
    EXPECT_EQ(1, audio.Lang(5));  // other codes keep the language
    // There is no Open before this: playing by prompt id opens the device and closes it again,
    // unlike playing by path.
    EXPECT_EQ(0, audio.Play(AUDIO_PROMPT_FIXED));
    EXPECT_EQ(DataChunk(tone), Played());
    EXPECT_FALSE(audio.IsOpen());  // no device is held between prompts
}

TEST_F(AudioDevTest, RefusedAndSilentPromptIds) {
    CAudioDev audio(false);
    testkit::OutputCapture log(STDOUT_FILENO);
    // An unknown id is an error, while 9 and 10 count as success although they make no sound.
    EXPECT_EQ(-1, audio.Play(3));
    EXPECT_NE(std::string::npos, log.Take().find("Unknown Playback Request 3."));
    EXPECT_EQ(0, audio.Play(9));
    EXPECT_EQ(0, audio.Play(10));
    EXPECT_FALSE(fs::exists(pcmFile)) << "9 and 10 open nothing";
}

// The parser accepts a 40-byte format chunk by its size, and the tag then decides: 1 plays, 0xFFFE
// is refused when played. The LIST body has 7 bytes, an odd number, so the data is found only if
// the walk also steps over the pad byte.
TEST_F(AudioDevTest, AForty_ByteFormatChunkPlaysByItsTag) {
    const fs::path tone = MakeTone("tone.wav", {"-e", "signed", "-b", "16", "-c", "1"});
    const std::string data = DataChunk(tone);
    using wav_splicer::Chunk;
    const fs::path pcm = dir / "fmt40-tag1.wav";
    WriteFile(pcm, wav_splicer::Splice(
                       {{"fmt ", wav_splicer::FormatBody(1, 1, 8000, 16, 40)}, {"LIST", "INFOabc"}, {"data", data}}));
    const fs::path extensible = dir / "fmt40-extensible.wav";
    WriteFile(extensible,
              wav_splicer::Splice({{"fmt ", wav_splicer::FormatBody(0xFFFE, 1, 8000, 16, 40)}, {"data", data}}));

    CAudioDev audio(false);
    EXPECT_EQ(0, PlayFile(audio, pcm));
    EXPECT_EQ(data, Played());

    // The first playback's bytes would otherwise still be there and break the check for an empty
    // output.
    fs::remove(pcmFile);
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(-1, PlayFile(audio, extensible));
    EXPECT_NE(std::string::npos, log.Take().find("Unsupported audio encoding format."));
    EXPECT_EQ("", Played());
}

// 24-bit samples in 4-byte containers (the block align says so) play as
// such, as aplay plays them.
TEST_F(AudioDevTest, TwentyFourBitSamplesInFourByteContainers) {
    std::string samples;
    for (int i = 0; i < 800; ++i) {
        // Runs from -4194304 up to 3774123, so both signs occur. The mask clears the sign
        // extension: the first sample, -0x400000, becomes 0xC00000 with a zero fourth byte.
        const int value = (i * 9973) % 0x7FFFFF - 0x400000;
        samples += wav_splicer::Le32(static_cast<uint32_t>(value) & 0xFFFFFF);
    }
    const fs::path wav = dir / "s24-in-32.wav";
    WriteFile(wav, wav_splicer::Splice({{"fmt ", wav_splicer::FormatBody(1, 1, 8000, 24, 16, 4)}, {"data", samples}}));

    CAudioDev audio(false);
    EXPECT_EQ(0, PlayFile(audio, wav));
    EXPECT_EQ(samples, Played());

    const fs::path aplayFile = dir / "aplay.pcm";
    setenv("RX_PCM_FILE", aplayFile.c_str(), 1);
    ASSERT_EQ(0, testkit::RunProgram({"aplay", "-q", wav.string()}));
    // aplay may pad its output to whole periods, so only the first 800 * 4 = 3200 bytes are
    // compared. A shorter output would still fail, since substr then returns less.
    EXPECT_EQ(samples, ReadFile(aplayFile).substr(0, samples.size()));
}

// Each file fails for a different reason: too much data, a rate of 0, a frame size of 0 from
// having no channels, and a path that doesn't exist. The device itself opens each time, so the
// refusal has to come from Play.
TEST_F(AudioDevTest, FilesThatCannotPlayWriteNothing) {
    using wav_splicer::Chunk;
    const fs::path tooLarge = dir / "large.wav";
    WriteFile(tooLarge, wav_splicer::Splice(
                            {{"fmt ", wav_splicer::FormatBody(1, 1, 8000, 16)}, {"data", std::string(3000000, 'x')}}));
    const fs::path noRate = dir / "no-rate.wav";
    WriteFile(noRate,
              wav_splicer::Splice({{"fmt ", wav_splicer::FormatBody(1, 1, 0, 16)}, {"data", std::string(64, 'x')}}));
    const fs::path noChannels = dir / "no-channels.wav";
    WriteFile(noChannels,
              wav_splicer::Splice({{"fmt ", wav_splicer::FormatBody(1, 0, 8000, 16)}, {"data", std::string(64, 'x')}}));

    CAudioDev audio(false);
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(-1, PlayFile(audio, tooLarge));
    EXPECT_EQ(-1, PlayFile(audio, noChannels));
    EXPECT_EQ(-1, PlayFile(audio, noRate));
    EXPECT_EQ(-1, PlayFile(audio, dir / "missing.wav"));
    // Taken once after the four plays, so the messages are looked for in one text and their order
    // doesn't matter.
    const std::string logged = log.Take();
    EXPECT_NE(std::string::npos, logged.find("wav data chunk too large.")) << logged;
    EXPECT_NE(std::string::npos, logged.find("Audio frame size is 0, nothing played.")) << logged;
    EXPECT_NE(std::string::npos, logged.find("wav file extract failed.")) << logged;
    EXPECT_NE(std::string::npos, logged.find("Rate doesn't match (requested 0Hz")) << logged;
    EXPECT_NE(std::string::npos, logged.find("Audio device setup failed, nothing played.")) << logged;
    EXPECT_EQ("", Played());
    // PlayFile closed the device, and playing by path doesn't open one.
    EXPECT_EQ(-1, audio.Play((dir / "x.wav").string())) << "no open device";
}

TEST_F(AudioDevTest, WithoutMixerControlTheLineIsLoggedAndThePromptStillPlays) {
    const fs::path tone = MakeTone("tone.wav", {"-e", "signed", "-b", "16", "-c", "1"});
    CAudioDev audio(false);
    testkit::OutputCapture log(STDOUT_FILENO);
    // Open still returns 0 when the mixer can't be attached: the volume is out of reach, but the
    // sound is not.
    EXPECT_EQ(0, audio.Open(""));
    EXPECT_NE(std::string::npos, log.Take().find("snd_mixer_attach failed."));
    EXPECT_EQ(0, audio.Play(tone.string()));
    audio.Close();
    EXPECT_EQ(DataChunk(tone), Played());
}

TEST_F(AudioDevTest, AnUnknownDeviceDoesNotOpen) {
    CAudioDev audio(false);
    testkit::OutputCapture log(STDOUT_FILENO);
    // Holds only for a negative result; which error code it is stays open.
    EXPECT_GT(0, audio.Open("no_such_pcm"));
    EXPECT_NE(std::string::npos, log.Take().find("Audio device open failed."));
    EXPECT_FALSE(audio.IsOpen());
}

TEST_F(AudioDevTest, RecoveryPreparesAfterAnUnderrunAndPassesOtherErrors) {
    // A null handle is turned down with -1 before the error code counts.
    EXPECT_EQ(-1, CAudioDev::xRunRecovery(nullptr, -EPIPE));
    snd_pcm_t* pcm = nullptr;
    ASSERT_EQ(0, snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0));
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    // Fills in buffer and period, and leaves the device configured for the recovery calls below.
    ASSERT_EQ(0, CAudioDev::setParams(pcm, SND_PCM_FORMAT_S16_LE, 1, 8000, buffer, period));
    EXPECT_GT(period, 0u);
    // -EPIPE is ALSA's code for an underrun. Recovery answers it with 0 and a prepared device,
    // while -EIO comes back unchanged.
    EXPECT_EQ(0, CAudioDev::xRunRecovery(pcm, -EPIPE));
    EXPECT_EQ(SND_PCM_STATE_PREPARED, snd_pcm_state(pcm));
    EXPECT_EQ(-EIO, CAudioDev::xRunRecovery(pcm, -EIO));
    snd_pcm_close(pcm);
}

// The external mode runs aplay and amixer by argument vector: stand-ins on
// PATH write down every argument they get, one per line.
class AudioDevExternalTest : public AudioDevTest {
protected:
    AudioDevExternalTest() {
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        for (const char* program : {"aplay", "amixer"}) {
            // The script expands RX_JOURNAL when it runs, so the variable can be set afterwards.
            // The brackets show where an argument starts and ends, so one with blanks stays on one
            // line and an empty one shows as [].
            WriteFile(bin / program,
                      "#!/bin/sh\necho \"" + std::string(program) +
                          "\" >> \"$RX_JOURNAL\"\nfor a in \"$@\"; do echo \"[$a]\" >> \"$RX_JOURNAL\"; done\n");
            fs::permissions(bin / program, fs::perms::owner_all);
        }
        setenv("PATH", (bin.string() + ":" + getenv("PATH")).c_str(), 1);
        setenv("RX_JOURNAL", journal.c_str(), 1);
    }
    std::string Journal() const { return fs::exists(journal) ? ReadFile(journal) : std::string(); }

    const fs::path journal = dir / "journal";
};

TEST_F(AudioDevExternalTest, PromptsAndVolumeRunThePrograms) {
    CAudioDev audio(true);
    EXPECT_EQ(0, audio.Play(AUDIO_PROMPT_FIXED));
    EXPECT_EQ(0, audio.setVolumn(150));
    EXPECT_EQ(0, audio.Open("default"));
    EXPECT_FALSE(audio.IsOpen());
    // With no Lang call the prompt comes from the en directory. A volume of 150 arrives as 127 for
    // Speaker and 100 for Playback. The second pair comes from Open, which sets the volume again
    // but holds no device in this mode.
    EXPECT_EQ("aplay\n[" + root.at("/opt/korvan/audio/en/fixed.wav").string() +
                  "]\n"
                  "amixer\n[sset]\n[Speaker]\n[127]\namixer\n[sset]\n[Playback]\n[100]\n"
                  "amixer\n[sset]\n[Speaker]\n[127]\namixer\n[sset]\n[Playback]\n[100]\n",
              Journal());
    EXPECT_EQ("", Played());
}

// A shell would split this path at the blank and run touch after the semicolon, leaving
// injected.wav in the current directory. The single journal entry also shows that the empty path
// started no program.
TEST_F(AudioDevExternalTest, APathWithBlankAndSemicolonIsOneArgument) {
    CAudioDev audio(true);
    const std::string odd = (dir / "a b;touch injected.wav").string();
    EXPECT_EQ(0, audio.aPlay(odd));
    EXPECT_EQ(-1, audio.aPlay(""));
    EXPECT_EQ("aplay\n[" + odd + "]\n", Journal());
    EXPECT_FALSE(fs::exists(fs::current_path() / "injected.wav"));
}

}  // namespace
