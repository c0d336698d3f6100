#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <mutex>
#include <string>

#include "iobase/rtk_types.h"

// The voice prompt player: WAV files from /opt/korvan/audio/<en|cn> played
// through ALSA (the "default" PCM, opened for each prompt and closed after
// it) or, in the external mode, by the aplay and amixer programs. Prompts
// block the calling thread until they have been heard.
class CAudioDev {
public:
    // Requested "near"; the device may grant other values.
    static constexpr unsigned kBufferTimeUs = 500000;
    static constexpr unsigned kPeriodTimeUs = 100000;

    explicit CAudioDev(bool external);
    virtual ~CAudioDev();
    CAudioDev(const CAudioDev&) = delete;
    CAudioDev& operator=(const CAudioDev&) = delete;

    // Opens the device for playback (not in the external mode), then sets
    // the volume to 100 %. The open result: 0 or the negative ALSA error.
    int Open(const std::string& device);
    int Close();
    bool IsOpen();

    // 0 English, 1 Chinese; any other code keeps the current language.
    int Lang(int code);
    int Lang() const { return _lang; }

    // A prompt by id: 0, or -1 for a refused id.
    int Play(int id);
    // One WAV file through the open PCM: 0, or -1 when it cannot be played.
    int Play(const std::string& path);
    // Plays a file with aplay: -1 for an empty path, else 0.
    int aPlay(const std::string& path);
    // Speaker and Playback volume in percent: 0 or the negative ALSA error.
    int setVolumn(int percent);
    int Stop() { return 0; }

    // The ALSA sample format of a WAVE format tag, bits per sample and the
    // bytes each sample takes in the data (its container); -1 when
    // unsupported.
    static snd_pcm_format_t getPcmFormat(int formatTag, int bits, int containerBytes);
    // Sets up the PCM for interleaved playback; 0 or the negative ALSA error.
    static int setParams(snd_pcm_t* pcm, snd_pcm_format_t format, unsigned channels, unsigned rate,
                         snd_pcm_uframes_t& bufferFrames, snd_pcm_uframes_t& periodFrames);
    // Brings the PCM back after an underrun (-EPIPE) or a suspend (-ESTRPIPE):
    // 0; any other error comes back unchanged, -1 without a PCM.
    static int xRunRecovery(snd_pcm_t* pcm, int error);

private:
    int setVolumeExternal(int percent);
    int setVolumeMixer(int percent);
    int writeFrames(const char* data, snd_pcm_uframes_t frames, size_t frameBytes, snd_pcm_uframes_t periodFrames);
    void closeLocked();

    const bool _external;
    std::atomic<int> _lang{0};
    std::string _device = "default";
    snd_pcm_t* _pcm = nullptr;
    std::mutex _mutex;
};
