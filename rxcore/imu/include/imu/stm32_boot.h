#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class CIoInterface;

// The STM32 system-memory bootloader over a serial line (the USART protocol
// of ST's application note AN3155): 115200 baud 8E1; a command is its code
// and the code's complement; answers are ACK 0x79 or NACK 0x1F; addresses
// go as 4 bytes big-endian and their XOR; data blocks as their length minus
// one, the bytes and the XOR of both.
//
// One process-wide channel (STBL_Init_BL to STBL_STOP) and one process-wide
// information record: one flashing run at a time, on one thread. Everything
// this layer says goes to standard output.

inline constexpr int MAX_DATA_SIZE = 256;  // the largest READ or WRITE block
inline constexpr uint32_t kMcuFlashBase = 0x08000000;

enum StblCommandT : uint8_t {
    STBL_CMD_INIT = 0x7F,  // sent alone, no complement
    STBL_CMD_GET = 0x00,
    STBL_CMD_GET_VERSION = 0x01,
    STBL_CMD_GET_ID = 0x02,
    STBL_CMD_READ = 0x11,
    STBL_CMD_GO = 0x21,
    STBL_CMD_WRITE = 0x31,
    STBL_CMD_ERASE = 0x43,
    STBL_CMD_EXT_ERASE = 0x44,
};

inline constexpr uint8_t STBL_ACK = 0x79;
inline constexpr uint8_t STBL_NACK = 0x1F;
inline constexpr int STBL_GLOBAL_ERASE = 0xFFFF;  // page count meaning "everything"

// Result codes of the layer.
inline constexpr uint8_t STBL_OK = 0;
inline constexpr uint8_t STBL_ERR_CHANNEL = 3;       // the channel could not be created or opened
inline constexpr uint8_t STBL_ERR_WRITE = 4;         // a write took fewer bytes than asked
inline constexpr uint8_t STBL_ERR_NO_ANSWER = 5;     // time-out or short read; a NACK right after EXT_ERASE
inline constexpr uint8_t STBL_ERR_INIT = 18;         // the initialisation got no ACK
inline constexpr uint8_t STBL_ERR_UNSUPPORTED = 19;  // the command is not listed (or verify found a difference)
inline constexpr uint8_t STBL_ERR_NOT_ACK = 20;      // an answer other than ACK
inline constexpr uint8_t STBL_ERR_ARGUMENT = 34;     // a required argument is missing or out of range

// The commands GET listed, one flag each.
struct Commands {
    bool get = false;
    bool getVersion = false;
    bool getId = false;
    bool read = false;
    bool go = false;
    bool write = false;
    bool erase = false;
    bool extErase = false;
};

// What the bootloader told about itself.
struct STBL_Info {
    uint8_t version = 0;
    Commands supported;
    uint8_t pidLength = 0;  // GET_ID's N + 1
    uint8_t pid[MAX_DATA_SIZE] = {};
};

struct STBL_Request {
    uint8_t cmd = 0;
    int32_t address = 0;
    int32_t n = 0;      // READ, WRITE: bytes (1..256); ERASE, EXT_ERASE: pages
    int32_t pages = 0;  // ERASE, EXT_ERASE: page count, STBL_GLOBAL_ERASE for all
    STBL_Info* info = nullptr;
    uint8_t data[MAX_DATA_SIZE * 2] = {};  // blocks; 16-bit page numbers take two bytes each
};

// How long each answer may take (the protocol's limits as defaults).
struct McuBootWaits {
    std::chrono::milliseconds initAnswer{2000};
    std::chrono::milliseconds initCmdAnswer{20000};  // send_init_cmd's one answer byte
    std::chrono::milliseconds answer{30000};  // GET, READ, GO, WRITE, the rest of GET_ID
    std::chrono::milliseconds getIdHead{10000};
    std::chrono::milliseconds eraseFirst{60000};
    std::chrono::milliseconds eraseLast{50000};
    std::chrono::milliseconds extEraseFirst{50000};
    std::chrono::milliseconds extEraseLast{60000};
    std::chrono::milliseconds beforeGo{3000};  // after the image, before GO
    std::chrono::milliseconds goResult{2000};  // the byte after GO's address ACK (goReadsResult)
};

// Where a flashing program's use of the layer differs from the main
// program's. The defaults are the main program's.
struct McuBootVariant {
    McuBootWaits waits;
    // Makes the channel for a device path, opened at 115200 8E1; null when
    // it cannot. Unset: the serial channel CUart.
    std::function<std::unique_ptr<CIoInterface>(const char* devicePath)> openChannel;
    bool flushAtInit = true;         // discard pending bytes before 0x7F
    bool initFirstByteOnly = false;  // exactly one answer byte, which must be ACK
    bool printEraseCode = false;     // a failed erase also prints the layer's code
    // One more byte after GO's address ACK: NACK fails; the ROM bootloader
    // sends none (it has jumped), so silence within waits.goResult succeeds.
    bool goReadsResult = false;
    bool releaseChannel = true;  // STBL_STOP at the end of the run
};

// Opens the channel and catches the bootloader with 0x7F.
uint8_t STBL_Init_BL(const char* devicePath);
uint8_t STBL_Init_BL(const char* devicePath, const McuBootVariant& variant);
// Closes and releases the channel; 0.
uint8_t STBL_STOP();
// The initialisation's second form, on the open channel: 0x7F and exactly
// one answer byte within waits.initCmdAnswer. 0 on ACK, 18 on any other
// byte, 5 without an answer, 4 when the byte cannot be written (no channel
// included). Nothing prints.
uint8_t send_init_cmd();
// The one request executor: writes the code pair and runs the command's
// sequence.
uint8_t Send_RQ(STBL_Request* request);

uint8_t STBL_GET(char* version, Commands* supported);
// length: the product id's byte count; pid (may be null): its bytes.
uint8_t STBL_GET_ID(char* length, char* pid);
// n bytes (1..256, rounded up to an even count) from the address.
uint8_t STBL_READ(int address, int n, char* out);
uint8_t STBL_GO(int address);
// n bytes (1..256) to the address, padded with 0xFF to a multiple of 4.
uint8_t STBL_WRITE(int address, int n, const char* data);
// pages: STBL_GLOBAL_ERASE, or the count of 16-bit page numbers in the list.
uint8_t STBL_EXT_ERASE(int pages, const uint16_t* pageList);
uint8_t STBL_ERASE(int pages, const uint8_t* pageList);
// Whole images in 256-byte blocks; skipBlank passes over blocks of 0xFF.
uint8_t STBL_UPLOAD(int address, char* out, int length);
uint8_t STBL_VERIFY(int address, const char* data, int length, bool skipBlank);
uint8_t STBL_DNLOAD(int address, const char* data, int length, bool skipBlank);

// Flashes the firmware file into the MCU waiting in its bootloader on the
// device: mass erase, the image in 256-byte blocks from kMcuFlashBase, GO.
// 0 on success, -1 on any failure. A file of 0 bytes, or one that a digest
// file beside it ("<name>.md5" for "<name>.bin", or "<file>.sha256")
// contradicts, is refused before the erase.
int mcuboot_loadflash(const char* devicePath, const char* firmwarePath);
int mcuboot_loadflash(const char* devicePath, const char* firmwarePath, const McuBootVariant& variant);
