/*
 * Plays voice prompts by id: the id is looked up in a table and becomes the path of a WAVE file in
 * the current language's folder. In external mode the file goes to the aplay program and the
 * volume to amixer; otherwise the PCM device is opened, set up for the format CWaveFile found, fed
 * period by period and closed again. The PCM handle is guarded by one mutex, which Open, Close,
 * IsOpen, setVolumn and Play by path take themselves, so Play by id calls them without holding it.
 */
#include "panelui/audio_dev.h"

#include <algorithm>
#include <string_view>

#include "iobase/program_run.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "panelui/wave_file.h"

namespace {

constexpr const char* kAudioDir = "/opt/korvan/audio";

struct PromptFile {
    int id;
    const char* file;  // null: accepted, nothing is heard
};

// Searched by id, so the order is free. The names begin with a slash because they are appended
// directly to the language folder.
constexpr PromptFile kPrompts[] = {
    {AUDIO_PROMPT_BASE, "/base.wav"},
    {AUDIO_PROMPT_ROVER, "/rover.wav"},
    {AUDIO_PROMPT_DEVNET, "/devnet.wav"},
    {AUDIO_PROMPT_PDANET, "/pdanet.wav"},
    {AUDIO_PROMPT_RADIO, "/radio.wav"},
    {AUDIO_PROMPT_BTCONN, "/btconn.wav"},
    {AUDIO_PROMPT_BTDISCONN, "/btdisconn.wav"},
    {9, nullptr},
    {10, nullptr},
    {AUDIO_PROMPT_POWERON, "/poweron.wav"},
    {AUDIO_PROMPT_POWEROFF, "/poweroff.wav"},
    {AUDIO_PROMPT_FIXED, "/fixed.wav"},
    {AUDIO_PROMPT_FLOAT, "/float.wav"},
    {AUDIO_PROMPT_GNSSUPD, "/gnssupd.wav"},
    {AUDIO_PROMPT_GNSSUPD_FINISH, "/gnssupd_finish.wav"},
    {AUDIO_PROMPT_GNSSUPD_FAILED, "/gnssupd_failed.wav"},
};

const char* LanguageFolder(int lang) {
    switch (lang) {
        case 0:
            return "/en";
        case 1:
            return "/cn";
        default:
            RTK_LOGE("Unknown language, default to English.");
            return "/en";
    }
}

// Bytes one sample takes in the data: what the block align gives, unless
// that is too small for the bits.
int ContainerBytes(const CWaveFile& wave) {
    const int least = (wave.BitsPerSample() + 7) / 8;
    const int channels = wave.NumChannels();
    // A 24-bit stereo file with a block align of 6 gives 3 bytes per sample, with 8 it gives 4. No
    // channels would divide by zero, and an align that does not divide evenly says nothing usable;
    // both fall back to the bits rounded up to whole bytes.
    if (channels > 0 && wave.BlockAlign() % channels == 0) {
        return std::max(least, wave.BlockAlign() / channels);
    }
    return least;
}

}  // namespace

CAudioDev::CAudioDev(bool external) : _external(external) {}

CAudioDev::~CAudioDev() {
    std::lock_guard lock(_mutex);
    closeLocked();
}

// Keeps a handle that is already open. In external mode no PCM is opened and the result is 0. The
// result speaks for the open alone, not for the volume set afterwards.
int CAudioDev::Open(const std::string& device) {
    int result = 0;
    {
        std::lock_guard lock(_mutex);
        _device = device.empty() ? "default" : device;
        if (!_external && _pcm == nullptr) {
            result = snd_pcm_open(&_pcm, _device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
            if (result < 0) {
                _pcm = nullptr;
                RTK_LOGE("Audio device open failed.");
            }
        }
    }
    // setVolumn takes the mutex itself.
    setVolumn(100);
    return result;
}

int CAudioDev::Close() {
    std::lock_guard lock(_mutex);
    closeLocked();
    return 0;
}

bool CAudioDev::IsOpen() {
    std::lock_guard lock(_mutex);
    return _pcm != nullptr;
}

// The caller holds the mutex. Clearing the handle makes a second call harmless, as when the
// destructor follows Close.
void CAudioDev::closeLocked() {
    if (_pcm != nullptr) {
        snd_pcm_close(_pcm);
        _pcm = nullptr;
    }
}

// Any code other than 0 or 1 changes nothing, so such a call simply reads the current language.
int CAudioDev::Lang(int code) {
    if (code == 0 || code == 1) {
        _lang = code;
    }
    return _lang;
}

int CAudioDev::Play(int id) {
    const auto prompt = std::ranges::find(kPrompts, id, &PromptFile::id);
    if (prompt == std::end(kPrompts)) {
        RTK_LOGE("Unknown Playback Request %d.", id);
        return -1;
    }
    if (prompt->file == nullptr) {
        return 0;
    }
    // With language 1 and the rover prompt, "/cn" and "/rover.wav" follow the audio directory.
    const std::string path = rx::SysPath(kAudioDir) + LanguageFolder(_lang) + prompt->file;
    if (_external) {
        aPlay(path);
        return 0;
    }
    // The device is held only while one prompt plays. If the open fails, Play finds no handle and
    // returns without touching the device.
    Open("default");
    Play(path);
    Close();
    return 0;
}

int CAudioDev::Play(const std::string& path) {
    if (!IsOpen() || path.empty()) {
        RTK_LOGE("Audio play param invalid");
        return -1;
    }
    RTK_LOGD("Play audio file %s..", path.c_str());
    // The file is read before the mutex is taken, so slow storage does not hold up other callers.
    const CWaveFile wave(path.c_str());
    if (wave.GetData() == nullptr || wave.DataSize() == 0) {
        RTK_LOGE("wav file extract failed.");
        return -1;
    }
    const snd_pcm_format_t format = getPcmFormat(wave.AudioFmt(), wave.BitsPerSample(), ContainerBytes(wave));
    if (format == SND_PCM_FORMAT_UNKNOWN) {
        return -1;
    }
    // Physical width counts padding too: S24_LE takes 32 bits per sample, so a stereo frame is 2 *
    // 32 / 8 = 8 bytes.
    const size_t frameBytes = static_cast<size_t>(wave.NumChannels() * snd_pcm_format_physical_width(format) / 8);
    if (frameBytes == 0) {
        RTK_LOGE("Audio frame size is 0, nothing played.");
        return -1;
    }

    // Held until the prompt has played out, so Close and volume changes wait for its end. The
    // handle is tested again below because the mutex was free since IsOpen.
    std::lock_guard lock(_mutex);
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
    if (_pcm == nullptr ||
        setParams(_pcm, format, static_cast<unsigned>(wave.NumChannels()), static_cast<unsigned>(wave.SampleRate()),
                  bufferFrames, periodFrames) < 0 ||
        periodFrames == 0) {
        RTK_LOGE("Audio device setup failed, nothing played.");
        return -1;
    }
    // The division drops an incomplete last frame: 1003 bytes at 4 bytes per frame make 250
    // frames.
    writeFrames(wave.GetData(), static_cast<snd_pcm_uframes_t>(static_cast<size_t>(wave.DataSize()) / frameBytes),
                frameBytes, periodFrames);
    // Waits until the queued frames are heard; closing straight away would cut off the end.
    snd_pcm_drain(_pcm);
    return 0;
}

// The caller holds the mutex and has set the PCM up. Returns 0 once all frames are written, or the
// error that could not be recovered.
int CAudioDev::writeFrames(const char* data, snd_pcm_uframes_t frames, size_t frameBytes,
                           snd_pcm_uframes_t periodFrames) {
    while (frames > 0) {
        snd_pcm_sframes_t written = snd_pcm_writei(_pcm, data, std::min(frames, periodFrames));
        if (written < 0) {
            // A successful recovery returns 0, so nothing is advanced below and the same frames
            // are written again.
            written = snd_pcm_recover(_pcm, static_cast<int>(written), 0);
            if (written < 0) {
                RTK_LOGE("snd_pcm_writei failed: %s\n", snd_strerror(static_cast<int>(written)));
                return static_cast<int>(written);
            }
        }
        data += static_cast<size_t>(written) * frameBytes;
        frames -= static_cast<snd_pcm_uframes_t>(written);
    }
    return 0;
}

int CAudioDev::aPlay(const std::string& path) {
    if (path.empty()) {
        return -1;
    }
    rx::RunProgram({"aplay", path});
    return 0;
}

int CAudioDev::setVolumn(int percent) {
    std::lock_guard lock(_mutex);
    const int clamped = std::clamp(percent, 0, 100);
    return _external ? setVolumeExternal(clamped) : setVolumeMixer(clamped);
}

int CAudioDev::setVolumeExternal(int percent) {
    // The speaker value is scaled to 0 to 127, while Playback takes the percentage as it is: 50
    // sends 63 and 50.
    rx::RunProgram({"amixer", "sset", "Speaker", std::to_string(percent * 127 / 100)});
    rx::RunProgram({"amixer", "sset", "Playback", std::to_string(percent)});
    return 0;
}
