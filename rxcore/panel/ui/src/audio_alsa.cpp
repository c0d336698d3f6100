// The ALSA side of the voice prompt player: sample formats, PCM set-up,
// recovery and the mixer volume.
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "logging/logger_helper.h"
#include "panelui/audio_dev.h"

namespace {

using MixerHandle = std::unique_ptr<snd_mixer_t, decltype(&snd_mixer_close)>;

// The two simple mixer elements the volume is set on, in order.
struct VolumeElement {
    const char* name;
    const char* missing;  // the line logged when the mixer has no such element
};
constexpr VolumeElement kVolumeElements[] = {
    {"Speaker", "snd_mixer_find_selem failed."},
    {"Playback", "snd_mixer_find_selem 1 failed."},
};

// Finds the element by name and index 0 in a mixer whose elements are already loaded, and returns
// 0 or more on success, a negative ALSA error otherwise. The id structure lives on the stack, so
// the early returns have nothing to free.
int SetElementVolume(snd_mixer_t* mixer, const VolumeElement& element, int percent) {
    snd_mixer_selem_id_t* id = nullptr;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_selem_id_set_name(id, element.name);
    snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, id);
    if (elem == nullptr) {
        RTK_LOGE("%s", element.missing);
        return -ENOENT;
    }
    long min = 0;
    long max = 0;
    int err = snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
    if (err < 0) {
        RTK_LOGE("snd_mixer_selem_get_playback_volume_range failed.");
        return err;
    }
    // Percent is mapped linearly onto the element's own range, which need not start at 0, and the
    // division drops the fraction: with a range of 0 to 127, 50 percent gives 6350 / 100 = 63. The
    // caller must keep percent within 0 to 100, or the value leaves the range.
    err = snd_mixer_selem_set_playback_volume_all(elem, min + (max - min) * percent / 100);
    if (err < 0) {
        RTK_LOGE("snd_mixer_selem_set_playback_volume_all failed.");
    }
    return err;
}

// Starts from the full set of configurations the device offers and narrows it with each call, so a
// step can only choose among what the earlier ones left. Nothing reaches the device before the
// last call. The first failure ends the set-up with its negative error; bufferFrames and
// periodFrames are meaningful only when the result is not negative.
int SetHardwareParams(snd_pcm_t* pcm, snd_pcm_format_t format, unsigned channels, unsigned rate,
                      snd_pcm_uframes_t& bufferFrames, snd_pcm_uframes_t& periodFrames) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err < 0) {
        RTK_LOGE("Broken configuration for playback: no configurations available: %s\n", snd_strerror(err));
        return err;
    }
    // Lets ALSA convert the rate in software, so a file whose rate the hardware lacks can still be
    // granted exactly that rate below.
    if ((err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1)) < 0) {
        RTK_LOGE("Resampling setup failed for playback: %s\n", snd_strerror(err));
        return err;
    }
    // Interleaved access matches the WAVE data, where the samples of all channels of a frame lie
    // side by side, and is what snd_pcm_writei requires.
    if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
        RTK_LOGE("Access type not available for playback: %s\n", snd_strerror(err));
        return err;
    }
    if ((err = snd_pcm_hw_params_set_format(pcm, hw, format)) < 0) {
        RTK_LOGE("Sample format not available for playback: %s\n", snd_strerror(err));
        return err;
    }
    if ((err = snd_pcm_hw_params_set_channels(pcm, hw, channels)) < 0) {
        RTK_LOGE("Channels count (%u) not available for playbacks: %s\n", channels, snd_strerror(err));
        return err;
    }
    unsigned granted = rate;
    if ((err = snd_pcm_hw_params_set_rate_near(pcm, hw, &granted, nullptr)) < 0) {
        RTK_LOGE("Rate %uHz not available for playback: %s\n", rate, snd_strerror(err));
        return err;
    }
    // The "near" call succeeds with the closest rate it can find, so the result must be compared:
    // a 44100 Hz file played at 48000 Hz would sound too fast and too high.
    if (granted != rate) {
        RTK_LOGE("Rate doesn't match (requested %uHz, get %iHz)\n", rate, static_cast<int>(granted));
        return -EINVAL;
    }
    // The buffer time is fixed before the period time, so the period is picked from those that fit
    // the buffer. Both are requests in microseconds; the frame counts read back are what the
    // device really granted, and the later steps must use those.
    unsigned bufferTime = CAudioDev::kBufferTimeUs;
    int dir = 0;
    if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime, &dir)) < 0) {
        RTK_LOGE("Unable to set buffer time %u for playback: %s\n", bufferTime, snd_strerror(err));
        return err;
    }
    if ((err = snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames)) < 0) {
        RTK_LOGE("Unable to get buffer size for playback: %s\n", snd_strerror(err));
        return err;
    }
    unsigned periodTime = CAudioDev::kPeriodTimeUs;
    if ((err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, &dir)) < 0) {
        RTK_LOGE("Unable to set period time %u for playback: %s\n", periodTime, snd_strerror(err));
        return err;
    }
    if ((err = snd_pcm_hw_params_get_period_size(hw, &periodFrames, &dir)) < 0) {
        RTK_LOGE("Unable to get period size for playback: %s\n", snd_strerror(err));
        return err;
    }
    // Installs the chosen configuration and leaves the PCM prepared, ready for the first write.
    if ((err = snd_pcm_hw_params(pcm, hw)) < 0) {
        RTK_LOGE("Unable to set hw params for playback: %s\n", snd_strerror(err));
    }
    return err;
}

// Needs the hardware parameters installed first, since both thresholds are counted in the granted
// buffer and period frames.
int SetSoftwareParams(snd_pcm_t* pcm, snd_pcm_uframes_t bufferFrames, snd_pcm_uframes_t periodFrames) {
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    int err = snd_pcm_sw_params_current(pcm, sw);
    if (err < 0) {
        RTK_LOGE("Unable to determine current swparams for playback: %s\n", snd_strerror(err));
        return err;
    }
    // Playback starts by itself once this many frames are queued: the largest number of whole
    // periods that fits the buffer. With a buffer of 10000 frames and a period of 3000 it is 3 *
    // 3000 = 9000. A period of 0 would divide by zero, hence the test.
    const snd_pcm_uframes_t wholePeriods = periodFrames > 0 ? bufferFrames / periodFrames * periodFrames : 0;
    if ((err = snd_pcm_sw_params_set_start_threshold(pcm, sw, wholePeriods)) < 0) {
        RTK_LOGE("Unable to set start threshold mode for playback: %s\n", snd_strerror(err));
        return err;
    }
    // A waiting writer is woken when a whole period has become free, which matches the
    // period-sized writes of writeFrames.
    if ((err = snd_pcm_sw_params_set_avail_min(pcm, sw, periodFrames)) < 0) {
        RTK_LOGE("Unable to set avail min for playback: %s\n", snd_strerror(err));
        return err;
    }
    if ((err = snd_pcm_sw_params(pcm, sw)) < 0) {
        RTK_LOGE("Unable to set sw params for playback: %s\n", snd_strerror(err));
    }
    return err;
}

}  // namespace

// Maps the WAVE format tag and sample size to an ALSA format. The PCM tests run from the smallest
// size up, so a size between two steps takes the next larger format: 12 bits become S16_LE. The
// bit count does not matter for A-law and mu-law; other tags, and PCM above 32 bits, give
// SND_PCM_FORMAT_UNKNOWN, which callers must check.
snd_pcm_format_t CAudioDev::getPcmFormat(int formatTag, int bits, int containerBytes) {
    constexpr int kPcm = 1;
    constexpr int kALaw = 6;
    constexpr int kMuLaw = 7;
    if (formatTag == kPcm && bits <= 8) {
        return SND_PCM_FORMAT_U8;
    }
    if (formatTag == kPcm && bits <= 16) {
        return SND_PCM_FORMAT_S16_LE;
    }
    if (formatTag == kPcm && bits <= 24) {
        // Packed 3-byte samples are S24_3LE; S24_LE would read a byte past
        // every sample.
        return containerBytes == 3 ? SND_PCM_FORMAT_S24_3LE : SND_PCM_FORMAT_S24_LE;
    }
    if (formatTag == kPcm && bits <= 32) {
        return SND_PCM_FORMAT_S32_LE;
    }
    if (formatTag == kALaw) {
        return SND_PCM_FORMAT_A_LAW;
    }
    if (formatTag == kMuLaw) {
        return SND_PCM_FORMAT_MU_LAW;
    }
    RTK_LOGE("Unsupported audio encoding format.");
    return SND_PCM_FORMAT_UNKNOWN;
}

// Hardware comes first because it yields the two frame counts the software part works with. The
// result is negative on failure.
int CAudioDev::setParams(snd_pcm_t* pcm, snd_pcm_format_t format, unsigned channels, unsigned rate,
                         snd_pcm_uframes_t& bufferFrames, snd_pcm_uframes_t& periodFrames) {
    if (pcm == nullptr || format == SND_PCM_FORMAT_UNKNOWN) {
        return -1;
    }
    const int err = SetHardwareParams(pcm, format, channels, rate, bufferFrames, periodFrames);
    return err < 0 ? err : SetSoftwareParams(pcm, bufferFrames, periodFrames);
}

// Handles the two stream states a write can report, underrun (-EPIPE) and suspend (-ESTRPIPE); an
// error of another kind is handed back unchanged for the caller to deal with.
int CAudioDev::xRunRecovery(snd_pcm_t* pcm, int error) {
    if (pcm == nullptr) {
        return -1;
    }
    if (error == -EPIPE) {
        const int err = snd_pcm_prepare(pcm);
        if (err < 0) {
            RTK_LOGE("Can't recovery from underrun, prepare failed: %s\n", snd_strerror(err));
        }
        return 0;
    }
    if (error == -ESTRPIPE) {
        constexpr int kResumeTries = 6;
        // Starting with -EAGAIN lets the loop run at least once. It goes on only while the device
        // says it is still resuming, so this can block for up to six seconds.
        int err = -EAGAIN;
        for (int tries = 0; tries < kResumeTries && err == -EAGAIN; ++tries) {
            if ((err = snd_pcm_resume(pcm)) == -EAGAIN) {
                sleep(1);
            }
        }
        // When resuming did not work, or the tries ran out, the stream is prepared afresh instead.
        if (err < 0 && (err = snd_pcm_prepare(pcm)) < 0) {
            RTK_LOGE("Can't recovery from suspend, prepare failed: %s\n", snd_strerror(err));
        }
        return 0;
    }
    return error;
}

int CAudioDev::setVolumeMixer(int percent) {
    snd_mixer_t* raw = nullptr;
    int err = snd_mixer_open(&raw, 0);
    if (err < 0) {
        RTK_LOGE("snd_mixer_open failed.");
        return err;
    }
    // Takes ownership only after a successful open, so that every return below closes the mixer
    // exactly once.
    const MixerHandle mixer(raw, snd_mixer_close);
    // The order is fixed: attach to the card, register the simple element class, then load.
    // Elements can be looked up only after the load.
    if ((err = snd_mixer_attach(raw, "default")) < 0) {
        RTK_LOGE("snd_mixer_attach failed.");
        return err;
    }
    if ((err = snd_mixer_selem_register(raw, nullptr, nullptr)) < 0) {
        RTK_LOGE("snd_mixer_selem_register failed.");
        return err;
    }
    if ((err = snd_mixer_load(raw)) < 0) {
        RTK_LOGE("snd_mixer_load failed.");
        return err;
    }
    for (const VolumeElement& element : kVolumeElements) {
        // The first element that fails ends the loop, so "Playback" is left untouched when
        // "Speaker" cannot be set.
        if ((err = SetElementVolume(raw, element, percent)) < 0) {
            return err;
        }
    }
    return 0;
}
