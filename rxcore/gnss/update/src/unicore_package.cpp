/*
 * Checks a firmware file before it is sent. check_package_file measures the file and then walks it
 * as a chain of blocks, each a header followed by a body, letting CheckBlock read one block at a
 * time. Reading is strictly sequential: a checked block leaves the stream at the next header, and
 * its byte count moves the offset. The first fault found ends the walk with its code, and the
 * blocks must fill the file exactly.
 */
#include "gnss/unicore_package.h"

#include <array>
#include <bit>
#include <cstring>

#include "gnss/xmodem.h"
#include "upgrade_log.h"

static_assert(std::endian::native == std::endian::little, "package headers and words are read in host byte order");

namespace gnssfw {

namespace {

constexpr int kCrcCoveredBytes = 28;
// A multiple of the word size, so no word is split between two chunks.
constexpr size_t kSumChunkBytes = 65536;
static_assert(kSumChunkBytes % sizeof(uint32_t) == 0);

bool HeaderCrcMatches(const UnicoreBlockHeader& header, UnicoreFamily family) {
    const uint16_t crc = crc16_ccitt(reinterpret_cast<const char*>(&header), kCrcCoveredBytes);
    // For kMini only the low 16 bits of the stored value count; otherwise the whole field has to
    // equal the CRC.
    return family == UnicoreFamily::kMini ? static_cast<uint16_t>(header.headerCrc) == crc : header.headerCrc == crc;
}

// Reads the body of `length` bytes and sums its whole little-endian words;
// false on a short read.
bool SumBody(FILE* file, uint32_t length, uint32_t& sum) {
    std::array<unsigned char, kSumChunkBytes> chunk{};
    sum = 0;
    while (length > 0) {
        const size_t want = length < chunk.size() ? length : chunk.size();
        if (std::fread(chunk.data(), 1, want, file) != want) {
            return false;
        }
        // The sum wraps at 32 bits. Up to three bytes after the last whole word are read but not
        // added: a 10-byte body adds two words and leaves two bytes out.
        for (size_t at = 0; at + sizeof(uint32_t) <= want; at += sizeof(uint32_t)) {
            uint32_t word = 0;
            std::memcpy(&word, chunk.data() + at, sizeof word);
            sum += word;
        }
        length -= static_cast<uint32_t>(want);
    }
    return true;
}

// The file's length, or -1 when it cannot be had.
long LengthOf(FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const long length = std::ftell(file);
    std::rewind(file);
    return length;
}

int CheckBlock(FILE* file, UnicoreFamily family, long left, int index, long& blockBytes) {
    UnicoreBlockHeader header{};
    if (left < static_cast<long>(sizeof header) || std::fread(&header, sizeof header, 1, file) != 1) {
        UPG_LOGE("package block %d: header cut short by the end of the file\n", index);
        return PACKAGE_TRUNCATED;
    }
    if (!HeaderCrcMatches(header, family)) {
        UPG_LOGE("check crc error, please check. \n");
        return PACKAGE_CRC;
    }
    // The first test ensured that `left` covers the header, so the subtraction cannot go below
    // zero.
    if (header.bodyLength > static_cast<unsigned long>(left) - sizeof header) {
        UPG_LOGE("package block %d: body of %u bytes runs past the end of the file\n", index, header.bodyLength);
        return PACKAGE_TRUNCATED;
    }
    uint32_t sum = 0;
    if (!SumBody(file, header.bodyLength, sum)) {
        UPG_LOGE("package block %d: body cut short\n", index);
        return PACKAGE_TRUNCATED;
    }
    if (sum != header.bodySum) {
        UPG_LOGE("check sum32 error, please check. \n");
        return PACKAGE_SUM;
    }
    blockBytes = static_cast<long>(sizeof header) + header.bodyLength;
    return PACKAGE_OK;
}

}  // namespace

int check_package_file(FILE* file, UnicoreFamily family) {
    const long length = file == nullptr ? -1 : LengthOf(file);
    if (length <= 0 || length > kMaxPackageBytes) {
        UPG_LOGE("package of %ld bytes: empty, unreadable or over %ld bytes\n", length, kMaxPackageBytes);
        return PACKAGE_SIZE;
    }
    long offset = 0;
    // In a 1000-byte file with blocks of 600 and 400 bytes, `left` is 1000, then 400, and the
    // offset ends at 1000. Stray bytes shorter than a header give PACKAGE_TRUNCATED.
    for (int index = 0; offset < length; ++index) {
        long blockBytes = 0;
        if (const int result = CheckBlock(file, family, length - offset, index, blockBytes); result != PACKAGE_OK) {
            return result;
        }
        offset += blockBytes;
    }
    return PACKAGE_OK;
}

}  // namespace gnssfw
