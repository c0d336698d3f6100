// The bootloader commands over Send_RQ, and the whole-image operations in
// 256-byte blocks.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "boot_info.h"
#include "imu/stm32_boot.h"

namespace {

// Serves two purposes: it fills the part of a request no caller sets, and a block holding nothing
// else counts as blank and can be skipped.
constexpr uint8_t kBlank = 0xFF;

// Tests a flag in the same record from which STBL_GET copies its command set.
bool Supported(bool Commands::*flag) { return TheBootInfo().supported.*flag; }

STBL_Request Request(uint8_t cmd, int address = 0, int n = 0) {
    STBL_Request request;
    request.cmd = cmd;
    request.address = address;
    request.n = n;
    std::fill(std::begin(request.data), std::end(request.data), kBlank);
    return request;
}

// Integer division drops the remainder, so 5 to a multiple of 4 gives 8 / 4 * 4 = 8, while 8 gives
// 11 / 4 * 4 and stays 8.
int RoundUp(int n, int multiple) { return (n + multiple - 1) / multiple * multiple; }

// The cast matters where char is signed: the byte 0xFF would then be -1 and never equal 255.
bool IsBlank(const char* data, int length) {
    return std::all_of(data, data + length, [](char c) { return static_cast<uint8_t>(c) == kBlank; });
}

// A global erase, or the pages in requests of kPagesPerRequest, `width`
// bytes a page number (big-endian); the first failing request's code.
template <class Page>
uint8_t Erase(uint8_t cmd, int pages, const Page* pageList, const char* globalLine) {
    constexpr int kPagesPerRequest = 10;
    constexpr int width = sizeof(Page);
    // Tested before the list is checked, because a global erase needs no list and may be called
    // with a null one.
    if (pages == STBL_GLOBAL_ERASE) {
        std::printf("%s\n", globalLine);
        STBL_Request request = Request(cmd);
        request.pages = STBL_GLOBAL_ERASE;
        return Send_RQ(&request);
    }
    if (pageList == nullptr || pages < 1) {
        return STBL_ERR_ARGUMENT;
    }
    // 25 pages go out as requests of 10, 10 and 5. When one fails, the requests before it have
    // already been carried out and are not undone.
    for (int first = 0; first < pages; first += kPagesPerRequest) {
        STBL_Request request = Request(cmd);
        request.pages = std::min(kPagesPerRequest, pages - first);
        for (int i = 0; i < request.pages; ++i) {
            const unsigned page = pageList[first + i];
            for (int b = 0; b < width; ++b) {
                // Highest byte first: with two-byte page numbers, page 0x0102 is stored as 01 then
                // 02; with one-byte numbers the shift is 0.
                request.data[i * width + b] = static_cast<uint8_t>(page >> (8 * (width - 1 - b)));
            }
        }
        if (const uint8_t result = Send_RQ(&request); result != STBL_OK) {
            return result;
        }
    }
    return STBL_OK;
}

// Calls step(offset, length) for every 256-byte block of the image, blank
// ones skipped on request; the first failure ends it.
template <class Step>
uint8_t ForEachBlock(const char* data, int length, bool skipBlank, Step&& step) {
    // A length of 600 gives the steps (0, 256), (256, 256) and (512, 88). A length of 0 runs no
    // step and counts as success.
    for (int offset = 0; offset < length; offset += MAX_DATA_SIZE) {
        const int n = std::min(MAX_DATA_SIZE, length - offset);
        if (skipBlank && data != nullptr && IsBlank(data + offset, n)) {
            continue;
        }
        if (const uint8_t result = step(offset, n); result != STBL_OK) {
            return result;
        }
    }
    return STBL_OK;
}

}  // namespace

// The answer is picked up from TheBootInfo() after the exchange, not from the request. Both
// outputs stay untouched when the request fails.
uint8_t STBL_GET(char* version, Commands* supported) {
    if (version == nullptr || supported == nullptr) {
        return STBL_ERR_ARGUMENT;
    }
    STBL_Request request = Request(STBL_CMD_GET);
    const uint8_t result = Send_RQ(&request);
    if (result == STBL_OK) {
        *version = static_cast<char>(TheBootInfo().version);
        *supported = TheBootInfo().supported;
    }
    return result;
}

uint8_t STBL_GET_ID(char* length, char* pid) {
    if (length == nullptr) {
        return STBL_ERR_ARGUMENT;
    }
    STBL_Request request = Request(STBL_CMD_GET_ID);
    const uint8_t result = Send_RQ(&request);
    if (result == STBL_OK) {
        *length = static_cast<char>(TheBootInfo().pidLength);
        if (pid != nullptr) {
            // The caller's buffer must hold pidLength bytes; the value in *length on entry is not
            // read as a capacity.
            std::memcpy(pid, TheBootInfo().pid, TheBootInfo().pidLength);
        }
    }
    return result;
}

uint8_t STBL_READ(int address, int n, char* out) {
    if (!Supported(&Commands::read)) {
        return STBL_ERR_UNSUPPORTED;
    }
    if (out == nullptr || n < 1 || n > MAX_DATA_SIZE) {
        return STBL_ERR_ARGUMENT;
    }
    // The request asks for an even number of bytes, but only n are copied out: for n = 5, 6 are
    // requested and the sixth is dropped.
    STBL_Request request = Request(STBL_CMD_READ, address, RoundUp(n, 2));
    const uint8_t result = Send_RQ(&request);
    if (result == STBL_OK) {
        std::memcpy(out, request.data, static_cast<size_t>(n));
    }
    return result;
}

uint8_t STBL_GO(int address) {
    STBL_Request request = Request(STBL_CMD_GO, address);
    return Send_RQ(&request);
}

uint8_t STBL_WRITE(int address, int n, const char* data) {
    if (data == nullptr || n < 1 || n > MAX_DATA_SIZE) {
        return STBL_ERR_ARGUMENT;
    }
    // The size sent is a multiple of 4. For n = 5 it is 8, and bytes 5 to 7 keep the 0xFF put
    // there by Request, which is why the copy comes after it.
    STBL_Request request = Request(STBL_CMD_WRITE, address, RoundUp(n, 4));
    std::memcpy(request.data, data, static_cast<size_t>(n));
    return Send_RQ(&request);
}

uint8_t STBL_EXT_ERASE(int pages, const uint16_t* pageList) {
    return Erase(STBL_CMD_EXT_ERASE, pages, pageList, "STBL_EXT_ERASE()--111.");
}

uint8_t STBL_ERASE(int pages, const uint8_t* pageList) {
    return Erase(STBL_CMD_ERASE, pages, pageList, "STBL_ERASE()--11111.");
}

uint8_t STBL_UPLOAD(int address, char* out, int length) {
    if (!Supported(&Commands::read)) {
        return STBL_ERR_UNSUPPORTED;
    }
    if (out == nullptr || length < 0) {
        return STBL_ERR_ARGUMENT;
    }
    // No source image exists here, so null is passed and no block is skipped.
    return ForEachBlock(nullptr, length, false,
                        [&](int offset, int n) { return STBL_READ(address + offset, n, out + offset); });
}

uint8_t STBL_VERIFY(int address, const char* data, int length, bool skipBlank) {
    if (!Supported(&Commands::read)) {
        return STBL_ERR_UNSUPPORTED;
    }
    if (data == nullptr || length < 0) {
        return STBL_ERR_ARGUMENT;
    }
    return ForEachBlock(data, length, skipBlank, [&](int offset, int n) -> uint8_t {
        char flash[MAX_DATA_SIZE];
        const uint8_t result = STBL_READ(address + offset, n, flash);
        if (result != STBL_OK) {
            return result;
        }
        // A mismatch ends the comparison at its block and returns the same code as a missing read
        // command, so a caller cannot tell the two apart by the result.
        return std::memcmp(flash, data + offset, static_cast<size_t>(n)) == 0 ? STBL_OK : STBL_ERR_UNSUPPORTED;
    });
}

// Only the write flag is tested up front. An image whose length is not a multiple of 256 also
// needs the read command, and STBL_READ reports its absence when the last block is reached, after
// the full blocks were written.
uint8_t STBL_DNLOAD(int address, const char* data, int length, bool skipBlank) {
    if (!Supported(&Commands::write)) {
        return STBL_ERR_UNSUPPORTED;
    }
    if (data == nullptr || length < 0) {
        return STBL_ERR_ARGUMENT;
    }
    return ForEachBlock(data, length, skipBlank, [&](int offset, int n) -> uint8_t {
        if (n == MAX_DATA_SIZE) {
            return STBL_WRITE(address + offset, n, data + offset);
        }
        // A partial last block goes over what the flash holds there.
        char block[MAX_DATA_SIZE];
        // For a 600-byte image the last block has 88 bytes: 256 are read at offset 512, the first
        // 88 replaced, and all 256 written back, so the 168 bytes behind the image keep their
        // content.
        const uint8_t result = STBL_READ(address + offset, MAX_DATA_SIZE, block);
        if (result != STBL_OK) {
            return result;
        }
        std::memcpy(block, data + offset, static_cast<size_t>(n));
        return STBL_WRITE(address + offset, MAX_DATA_SIZE, block);
    });
}
