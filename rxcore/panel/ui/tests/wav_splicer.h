#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Takes WAVE files apart into their chunks and puts chunks together again,
// so tests can build the layouts a sox file does not have. Shares no code
// with the player.
namespace wav_splicer {

struct Chunk {
    std::string id;    // four characters
    std::string body;  // without the pad byte
    // The size written into the chunk header, when it is not the body's.
    std::optional<uint32_t> declaredSize = std::nullopt;
};

inline std::string Le32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
    }
    return bytes;
}

inline uint32_t ReadLe32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

// The chunks after the RIFF header of a well-formed file.
inline std::vector<Chunk> ReadChunks(const std::string& wav) {
    std::vector<Chunk> chunks;
    for (size_t at = 12; at + 8 <= wav.size();) {
        const uint32_t size = ReadLe32(wav, at + 4);
        chunks.push_back({wav.substr(at, 4), wav.substr(at + 8, size), std::nullopt});
        at += 8 + size + (size & 1);
    }
    return chunks;
}

inline const Chunk* Find(const std::vector<Chunk>& chunks, const std::string& id) {
    for (const Chunk& chunk : chunks) {
        if (chunk.id == id) {
            return &chunk;
        }
    }
    return nullptr;
}

// A RIFF/WAVE file of the chunks (each padded to an even size); the RIFF size
// counts what follows it unless one is given.
inline std::string Splice(const std::vector<Chunk>& chunks, std::optional<uint32_t> riffSize = std::nullopt,
                          const std::string& form = "WAVE") {
    std::string body = form;
    for (const Chunk& chunk : chunks) {
        body += chunk.id + Le32(chunk.declaredSize.value_or(static_cast<uint32_t>(chunk.body.size()))) + chunk.body;
        if (chunk.body.size() % 2 != 0) {
            body += '\0';
        }
    }
    return "RIFF" + Le32(riffSize.value_or(static_cast<uint32_t>(body.size()))) + body;
}

// A "fmt " chunk body of 16, 18 or 40 bytes with the given tag; the bytes a
// sample takes are the fewest that hold its bits unless given.
inline std::string FormatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t size = 16,
                              uint16_t sampleBytes = 0) {
    const uint16_t blockAlign = static_cast<uint16_t>(channels * (sampleBytes != 0 ? sampleBytes : (bits + 7) / 8));
    std::string body;
    auto le16 = [&body](uint16_t v) {
        body += static_cast<char>(v & 0xFF);
        body += static_cast<char>(v >> 8);
    };
    le16(tag);
    le16(channels);
    body += Le32(rate) + Le32(rate * blockAlign);
    le16(blockAlign);
    le16(bits);
    if (size > 16) {
        le16(static_cast<uint16_t>(size - 18));
    }
    body.resize(size, '\0');
    return body;
}

}  // namespace wav_splicer
