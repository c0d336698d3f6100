/*
 * Parses a RIFF/WAVE stream into its format, its sample data and its fact sample count. Both
 * constructors lead to parse, which checks the RIFF header and then walks the chunks, handing each
 * to the reader for its tag. The walk ends when the RIFF size is used up or a step returns kStop;
 * what earlier chunks filled in stays.
 */
#include "panelui/wave_file.h"

#include <cstring>

#include "logging/logger_helper.h"

namespace {

// Put together byte by byte, so the host's byte order and alignment don't matter: 0x40 0x1F gives
// 0x1F40, which is 8000.
uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
uint32_t Le32(const uint8_t* bytes) { return Le16(bytes) | static_cast<uint32_t>(Le16(bytes + 2)) << 16; }

bool IsTag(const uint8_t* bytes, const char (&tag)[5]) { return std::memcmp(bytes, tag, 4) == 0; }

bool ReadExactly(CByteReader& reader, void* out, size_t n) { return reader.Read(out, n) == n; }

// Chunk sizes run up to 0xFFFFFFFF, so the pad byte is added in 64 bits.
uint64_t Padded(uint32_t size) { return uint64_t{size} + (size & 1U); }

// Reads the full structure size whatever the chunk held, so the caller must pass a zero-filled
// buffer; a 16-byte chunk then gives cbSize 0.
WaveFormat_t DecodeFormat(const uint8_t* bytes) {
    WaveFormat_t format{};
    format.formatTag = Le16(bytes);
    format.channels = Le16(bytes + 2);
    format.sampleRate = Le32(bytes + 4);
    format.avgBytesPerSec = Le32(bytes + 8);
    format.blockAlign = Le16(bytes + 12);
    format.bitsPerSample = Le16(bytes + 14);
    format.cbSize = Le16(bytes + 16);
    std::memcpy(format.extension, bytes + 18, sizeof format.extension);
    return format;
}

}  // namespace

CWaveFile::CWaveFile(const char* path) : _path(path ? path : "") {
    if (_path.empty()) {
        return;
    }
    CFileByteReader reader(_path);
    if (!reader.IsOpen()) {
        RTK_LOGE("Wav file %s open failed.", _path.c_str());
        return;
    }
    parse(reader);
}

CWaveFile::CWaveFile(CByteReader& reader, const std::string& name) : _path(name) { parse(reader); }

void CWaveFile::parse(CByteReader& reader) {
    if (!readRiffHeader(reader)) {
        return;
    }
    // The RIFF size counts the 4 bytes of "WAVE" already read. Signed 64 bits let the count fall
    // below zero, which ends the loop, where an unsigned one would wrap.
    int64_t remaining = int64_t{Le32(&_riffHeader[4])} - 4;
    while (remaining > 0) {
        if (!ReadExactly(reader, _chunkHeader.data(), _chunkHeader.size()) || remaining < 9) {
            return;
        }
        const uint32_t chunkSize = Le32(&_chunkHeader[4]);
        if (readChunk(reader, chunkSize) == Step::kStop) {
            return;
        }
        // The 8 is the chunk header: a 5-byte body takes 6 + 8 = 14 bytes.
        remaining -= static_cast<int64_t>(Padded(chunkSize) + 8);
    }
}

bool CWaveFile::readRiffHeader(CByteReader& reader) {
    const bool complete = ReadExactly(reader, _riffHeader.data(), _riffHeader.size());
    if (!complete || !IsTag(&_riffHeader[0], "RIFF")) {
        RTK_LOGE("Invalid RIFF File: %s.", _path.c_str());
        return false;
    }
    if (!IsTag(&_riffHeader[8], "WAVE")) {
        RTK_LOGE("Invalid WAVE File: %s.", _path.c_str());
        return false;
    }
    return true;
}

CWaveFile::Step CWaveFile::readChunk(CByteReader& reader, uint32_t chunkSize) {
    const uint8_t* id = _chunkHeader.data();
    if (IsTag(id, "fmt ")) {
        return readFormat(reader, chunkSize);
    }
    if (IsTag(id, "data")) {
        return readData(reader, Padded(chunkSize), chunkSize);
    }
    if (IsTag(id, "fact")) {
        return readFact(reader, Padded(chunkSize), chunkSize);
    }
    return reader.Skip(Padded(chunkSize)) ? Step::kGoOn : Step::kStop;
}

CWaveFile::Step CWaveFile::readFormat(CByteReader& reader, uint32_t chunkSize) {
    // These sizes also keep the read below inside its buffer.
    if (chunkSize != 16 && chunkSize != 18 && chunkSize != sizeof(WaveFormat_t)) {
        RTK_LOGE("fmt chunk size invalid.");
        return Step::kStop;
    }
    uint8_t bytes[sizeof(WaveFormat_t)] = {};
    if (!ReadExactly(reader, bytes, chunkSize)) {
        RTK_LOGE("fmt chunk red invalid.");
        return Step::kStop;
    }
    _format = DecodeFormat(bytes);
    RTK_LOGD("Wav Format Chunk, wFormatTag: %d, Channels: %d, SamplesPerSec: %d, AvgBytesPerSec: %d", _format.formatTag,
             _format.channels, static_cast<int>(_format.sampleRate), static_cast<int>(_format.avgBytesPerSec));
    RTK_LOGD("Wav Format Chunk, nBlockAlin: %d, wBitsPersample: %d, cbSize: %d", _format.blockAlign,
             _format.bitsPerSample, _format.cbSize);
    return Step::kGoOn;
}

CWaveFile::Step CWaveFile::readData(CByteReader& reader, uint64_t paddedSize, uint32_t chunkSize) {
    // Checked before the allocation, because the size comes from the file and could ask for up to
    // 4 GB.
    if (paddedSize > kMaxDataBytes) {
        RTK_LOGE("wav data chunk too large.");
        return Step::kStop;
    }
    std::vector<char> data(static_cast<size_t>(paddedSize));
    if (!ReadExactly(reader, data.data(), data.size())) {
        RTK_LOGE("data chunk read failed.");
        return Step::kStop;
    }
    // The pad byte was read along with the body to keep the stream aligned and is dropped here.
    data.resize(chunkSize);
    _data = std::move(data);
    _dataSize = static_cast<int>(chunkSize);
    return Step::kGoOn;
}

CWaveFile::Step CWaveFile::readFact(CByteReader& reader, uint64_t paddedSize, uint32_t chunkSize) {
    uint8_t samples[4];
    // The lower limit also keeps the subtraction below from wrapping. For a chunk of 5 bytes,
    // padded to 6, 4 are read and 2 skipped.
    if (chunkSize < sizeof samples || !ReadExactly(reader, samples, sizeof samples)) {
        RTK_LOGE("fact chunk read failed.");
        return Step::kStop;
    }
    _factSamples = Le32(samples);
    return reader.Skip(paddedSize - sizeof samples) ? Step::kGoOn : Step::kStop;
}
