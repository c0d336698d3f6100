#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "panelui/byte_reader.h"

// The format chunk of a WAVE file as it is laid out on disk (16, 18 or 40
// of these bytes are present; the rest stay zero).
struct WaveFormat_t {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t cbSize;
    uint8_t extension[22];
};
static_assert(sizeof(WaveFormat_t) == 40);
static_assert(offsetof(WaveFormat_t, sampleRate) == 4);
static_assert(offsetof(WaveFormat_t, blockAlign) == 12);
static_assert(offsetof(WaveFormat_t, cbSize) == 16);

// A RIFF/WAVE file read into memory: its format chunk and its data chunk
// (at most 2 MiB including the pad byte). Parsed once at construction; what
// went wrong is logged, and the getters then report no data.
class CWaveFile {
public:
    static constexpr uint64_t kMaxDataBytes = 2 * 1024 * 1024;

    explicit CWaveFile(const char* path);
    // Parses the bytes of a reader; name stands for the path in log lines.
    CWaveFile(CByteReader& reader, const std::string& name);
    virtual ~CWaveFile() = default;

    int AudioFmt() const { return _format.formatTag; }
    int NumChannels() const { return _format.channels; }
    int SampleRate() const { return static_cast<int>(_format.sampleRate); }
    int BitsPerSample() const { return _format.bitsPerSample; }
    int BlockAlign() const { return _format.blockAlign; }
    // The data bytes, null when the file gave none.
    const char* GetData() const { return _data.empty() ? nullptr : _data.data(); }
    // Bytes of the data chunk without its pad byte.
    int DataSize() const { return _dataSize; }

private:
    enum class Step { kGoOn, kStop };

    void parse(CByteReader& reader);
    bool readRiffHeader(CByteReader& reader);
    Step readChunk(CByteReader& reader, uint32_t chunkSize);
    Step readFormat(CByteReader& reader, uint32_t chunkSize);
    Step readData(CByteReader& reader, uint64_t paddedSize, uint32_t chunkSize);
    Step readFact(CByteReader& reader, uint64_t paddedSize, uint32_t chunkSize);

    int _dataSize = 0;
    std::vector<char> _data;
    std::string _path;
    std::array<uint8_t, 12> _riffHeader{};
    std::array<uint8_t, 8> _chunkHeader{};
    WaveFormat_t _format{};
    uint32_t _factSamples = 0;
};
