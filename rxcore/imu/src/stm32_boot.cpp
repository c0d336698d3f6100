/*
 * Speaks the STM32 serial bootloader protocol over one channel. STBL_Init_BL opens the channel and
 * sends the init byte; after that Send_RQ checks a request, sends its command byte with the
 * complement and hands over to the matching Run function. These functions share the channel and
 * the waits held in gSession, and give up at the first failing step with its error code. GET and
 * GET_ID store their answers in the process-wide TheBootInfo, while READ fills the caller's
 * buffer. STBL_STOP closes the channel, and each new init starts by doing the same.
 */
#include "imu/stm32_boot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <string>

#include "boot_info.h"
#include "iobase/io_interface.h"
#include "iobase/uart.h"

namespace {

using std::chrono::milliseconds;

constexpr int kInitReadMax = 4095;
constexpr int kBaud = 115200;

// The channel of the run in progress and the variant it was opened with.
struct BootSession {
    std::unique_ptr<CIoInterface> channel;
    McuBootVariant variant;
};

// STBL_Init_BL fills it and STBL_STOP empties the channel. The variant survives a stop, so Waits()
// stays usable with no channel open.
BootSession gSession;

// Null while no channel is open. The helpers below rely on it being set, which the entry points
// check before calling them.
CIoInterface* Channel() { return gSession.channel.get(); }
const McuBootWaits& Waits() { return gSession.variant.waits; }

unsigned long Micros(milliseconds wait) { return static_cast<unsigned long>(wait.count()) * 1000UL; }

// ---- Bytes on the channel

bool Send(const uint8_t* bytes, int length) {
    // A short write counts as a failure, since the bootloader would still be waiting for the rest
    // of the field.
    return Channel()->Write(reinterpret_cast<const char*>(bytes), length) == length;
}

bool SendByte(uint8_t byte) { return Send(&byte, 1); }

// One answer byte within the wait; nothing on time-out or error.
std::optional<uint8_t> ReadByte(milliseconds wait) {
    char byte = 0;
    if (Channel()->TimedRead(&byte, 1, Micros(wait)) != 1) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(byte);
}

// 0 on ACK, 5 without an answer, 20 on any other byte.
uint8_t ExpectAck(milliseconds wait) {
    const std::optional<uint8_t> answer = ReadByte(wait);
    if (!answer) {
        return STBL_ERR_NO_ANSWER;
    }
    return *answer == STBL_ACK ? STBL_OK : STBL_ERR_NOT_ACK;
}

// The seed lets a checksum include a byte that is sent separately, as RunWrite does with its count
// byte.
uint8_t Xor(const uint8_t* bytes, int length, uint8_t seed = 0) {
    return static_cast<uint8_t>(std::accumulate(bytes, bytes + length, seed,
                                                [](uint8_t sum, uint8_t b) { return static_cast<uint8_t>(sum ^ b); }));
}

// The address big-endian and the XOR of its four bytes.
bool SendAddress(int32_t address) {
    const auto value = static_cast<uint32_t>(address);
    // Address 0x08000000 goes out as 08 00 00 00 08. Shifting the unsigned value keeps sign bits
    // out of the top byte.
    uint8_t bytes[5] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value), 0};
    bytes[4] = Xor(bytes, 4);
    return Send(bytes, 5);
}

// The format must take exactly one int. The flush makes the mark visible before a following read
// blocks for its whole wait.
void Mark(const char* format, int step) {
    std::printf(format, step);
    std::fflush(stdout);
}

// Runs the steps of one command in order; the first failure is the result.
// A step is an ACK to wait for or bytes to send.
template <class... Steps>
uint8_t RunSteps(Steps&&... steps) {
    // The fold below runs left to right and stops calling steps once result is not STBL_OK, so
    // nothing more is sent after a missing ACK.
    uint8_t result = STBL_OK;
    ((result == STBL_OK ? (result = steps()) : result), ...);
    return result;
}

auto Ack(milliseconds wait) {
    return [wait] { return ExpectAck(wait); };
}
// Captures the pointer and not the bytes, so the buffer must live until RunSteps returns.
auto Bytes(const uint8_t* bytes, int length) {
    return [bytes, length] { return Send(bytes, length) ? STBL_OK : STBL_ERR_WRITE; };
}
auto Address(int32_t address) {
    return [address] { return SendAddress(address) ? STBL_OK : STBL_ERR_WRITE; };
}

// ---- The commands after their code pair

uint8_t RunGet(STBL_Request* request) {
    if (const uint8_t ack = ExpectAck(Waits().answer); ack != STBL_OK) {
        return ack;
    }
    // The count byte is one less than the number of bytes after it, version included, so it equals
    // the number of command codes: 11 means the version, 11 codes and then the closing ACK.
    const std::optional<uint8_t> count = ReadByte(Waits().answer);
    const std::optional<uint8_t> version = count ? ReadByte(Waits().answer) : std::nullopt;
    if (!version) {
        return STBL_ERR_NO_ANSWER;
    }
    STBL_Info& info = *request->info;
    info.version = *version;
    struct Known {
        uint8_t code;
        bool Commands::*flag;
        const char* line;
    };
    // Each flag is a pointer to the Commands member that its code sets. A null line sets the flag
    // without printing.
    static constexpr Known kKnown[] = {
        {STBL_CMD_GET, &Commands::get, "Send_RQ---GET_CMD is supported."},
        {STBL_CMD_GET_VERSION, &Commands::getVersion, nullptr},
        {STBL_CMD_GET_ID, &Commands::getId, "Send_RQ---GET_ID_CMD is supported."},
        {STBL_CMD_READ, &Commands::read, "Send_RQ---READ_CMD is supported."},
        {STBL_CMD_GO, &Commands::go, "Send_RQ---GO_CMD is supported."},
        {STBL_CMD_WRITE, &Commands::write, "Send_RQ---WRITE_CMD is supported."},
        {STBL_CMD_ERASE, &Commands::erase, "Send_RQ---ERASE_CMD is supported."},
        {STBL_CMD_EXT_ERASE, &Commands::extErase, "Send_RQ---ERASE_EXT_CMD is supported."},
    };
    // Codes missing from kKnown are still read, because one left on the channel would be taken for
    // the closing ACK. Flags are set here but not cleared, so those from an earlier GET remain.
    for (int i = 0; i < *count; ++i) {
        const std::optional<uint8_t> code = ReadByte(Waits().answer);
        if (!code) {
            return STBL_ERR_NO_ANSWER;
        }
        const auto known =
            std::find_if(std::begin(kKnown), std::end(kKnown), [&](const Known& k) { return k.code == *code; });
        if (known != std::end(kKnown)) {
            info.supported.*(known->flag) = true;
            if (known->line != nullptr) {
                std::printf("%s\n", known->line);
            }
        }
    }
    return ExpectAck(Waits().answer);
}

uint8_t RunGetId(STBL_Request* request) {
    Mark("Send_RQ---line: %d\n", 1);
    if (const uint8_t ack = ExpectAck(Waits().getIdHead); ack != STBL_OK) {
        return ack;
    }
    const std::optional<uint8_t> count = ReadByte(Waits().getIdHead);
    if (!count) {
        return STBL_ERR_NO_ANSWER;
    }
    Mark("Send_RQ---line: %d\n", 2);
    STBL_Info& info = *request->info;
    // The bootloader sends the number of ID bytes minus one, so a count of 1 announces two bytes.
    info.pidLength = static_cast<uint8_t>(*count + 1);
    for (int i = 0; i < info.pidLength; ++i) {
        const std::optional<uint8_t> byte = ReadByte(Waits().answer);
        if (!byte) {
            return STBL_ERR_NO_ANSWER;
        }
        info.pid[i] = *byte;
    }
    Mark("Send_RQ---line: %d\n", 3);
    return ExpectAck(Waits().answer);
}

uint8_t RunRead(STBL_Request* request) {
    // Sending n - 1 lets 256 fit into one byte, and the complement serves as its checksum: 256
    // goes out as FF 00, 1 as 00 FF.
    const uint8_t count[2] = {static_cast<uint8_t>(request->n - 1), static_cast<uint8_t>(~(request->n - 1))};
    const uint8_t result = RunSteps(Ack(Waits().answer), Address(request->address), Ack(Waits().answer),
                                    Bytes(count, 2), Ack(Waits().answer));
    if (result != STBL_OK) {
        return result;
    }
    // The caller's data needs room for n bytes. On a time-out the bytes read so far stay in it.
    for (int i = 0; i < request->n; ++i) {
        const std::optional<uint8_t> byte = ReadByte(Waits().answer);
        if (!byte) {
            return STBL_ERR_NO_ANSWER;
        }
        request->data[i] = *byte;
    }
    return STBL_OK;
}

uint8_t RunGo(STBL_Request* request) {
    // Prints the step number just before the step runs, so the last number shown tells where a
    // command is waiting.
    const auto marked = [](int step, auto action) {
        return [step, action] {
            Mark("Send_RQ()--GO_CMD---%03d.\n", step);
            return action();
        };
    };
    Mark("Send_RQ()--GO_CMD---%03d.\n", 0);
    const uint8_t result =
        RunSteps(marked(1, Ack(Waits().answer)), marked(2, Address(request->address)), marked(3, Ack(Waits().answer)));
    Mark("Send_RQ()--GO_CMD---%03d.\n", result == STBL_OK ? 4 : 5);
    if (result != STBL_OK || !gSession.variant.goReadsResult) {
        return result;
    }
    // The address has been acknowledged by now, so silence counts as success. A NACK fails the
    // command; other bytes are printed and accepted.
    const std::optional<uint8_t> answer = ReadByte(Waits().goResult);
    if (!answer) {
        std::printf("Send_RQ()--GO_CMD---no answer, the address ACK completes GO.\n");
        return STBL_OK;
    }
    if (answer == STBL_NACK) {
        std::printf("Send_RQ()--GO_CMD---NACK received.\n");
        return STBL_ERR_NOT_ACK;
    }
    if (answer == STBL_ACK) {
        std::printf("Send_RQ()--GO_CMD---ACK received.\n");
    }
    std::printf("Send_RQ()--GO_CMD---received:0x%x.\r\n", *answer);
    return STBL_OK;
}

uint8_t RunWrite(STBL_Request* request) {
    const uint8_t count = static_cast<uint8_t>(request->n - 1);
    // The count byte seeds the XOR, so it is covered along with the data: for the two bytes 10 20
    // the count is 01 and the checksum 31, all in hex.
    const uint8_t checksum = Xor(request->data, request->n, count);
    // Shared by reference among the wrapped steps, which therefore print 1 to 7 in the order they
    // run. The closing mark is 10 on success and 8 after a failure at whichever step.
    int step = 1;
    Mark("Send_RQ--WRITE_CMD----%03d\n", 0);
    const auto marked = [&step](auto action) {
        return [&step, action] {
            Mark("Send_RQ--WRITE_CMD----%03d\n", step++);
            return action();
        };
    };
    const uint8_t result =
        RunSteps(marked(Ack(Waits().answer)), marked(Address(request->address)), marked(Ack(Waits().answer)),
                 marked(Bytes(&count, 1)), marked(Bytes(request->data, request->n)), marked(Bytes(&checksum, 1)),
                 marked(Ack(Waits().answer)));
    Mark("Send_RQ--WRITE_CMD----%03d\n", result == STBL_OK ? 10 : 8);
    return result;
}

// The page list as sent: global marker, or count - 1, the numbers and the
// XOR of all these bytes. Numbers are one byte (ERASE) or two (EXT_ERASE).
int PageList(const STBL_Request& request, int width, uint8_t* out) {
    // Gives FF 00 for one-byte numbers and FF FF 00 for two-byte ones. The request's data is not
    // read on this path, so it may be null.
    if (request.pages == STBL_GLOBAL_ERASE) {
        std::fill_n(out, width, 0xFF);
        out[width] = 0x00;
        return width + 1;
    }
    const int count = request.pages - 1;
    // The count goes high byte first for width 2. For width 1 both assignments write the same
    // value to out[0].
    out[0] = static_cast<uint8_t>(width == 2 ? count >> 8 : count);
    out[width - 1] = static_cast<uint8_t>(count);
    // Copied byte for byte, so two-byte page numbers must already lie in the order in which they
    // are to be sent.
    std::memcpy(out + width, request.data, static_cast<size_t>(request.pages * width));
    const int length = width + request.pages * width;
    // For pages 1 and 2 at width 2 the list is 00 01 00 01 00 02 and its XOR is 02, seven bytes in
    // all.
    out[length] = Xor(out, length);
    return length + 1;
}

uint8_t RunErase(STBL_Request* request) {
    Mark("Send_RQ()--%d.\n", 111);
    const std::optional<uint8_t> answer = ReadByte(Waits().eraseFirst);
    if (!answer) {
        Mark("Send_RQ()--%d.\n", 222);
        return STBL_ERR_NO_ANSWER;
    }
    std::printf("Send_RQ()--ack= 0x%x\n", *answer);
    // A NACK and a stray byte return the same code; the printed line is what tells them apart.
    if (*answer != STBL_ACK) {
        if (*answer == STBL_NACK) {
            std::printf("Send_RQ()--got NAK.\n");
        }
        return STBL_ERR_NOT_ACK;
    }
    Mark("Send_RQ()--%d.\n", 333);
    // Holds the count, up to MAX_DATA_SIZE one-byte numbers and the XOR. RequestValid keeps pages
    // within that.
    uint8_t list[MAX_DATA_SIZE + 2] = {};
    const int length = PageList(*request, 1, list);
    Mark("Send_RQ()--%d.\n", 444);
    if (!Send(list, length)) {
        Mark("Send_RQ()--%d.\n", 555);
        return STBL_ERR_WRITE;
    }
    Mark("Send_RQ()--%d.\n", 666);
    // The bootloader acknowledges after the erase itself has finished, hence a wait of its own.
    const uint8_t result = ExpectAck(Waits().eraseLast);
    Mark("Send_RQ()--%d.\n", 777);
    return result;
}

uint8_t RunExtErase(STBL_Request* request) {
    Mark("Send_RQ()--ERASE_EXT_CMD---%d.\n", 111);
    const std::optional<uint8_t> answer = ReadByte(Waits().extEraseFirst);
    // Here a NACK gives the same code as silence, whereas RunErase reports it as STBL_ERR_NOT_ACK.
    if (!answer || *answer == STBL_NACK) {
        Mark("Send_RQ()--ERASE_EXT_CMD---%d.\n", 222);
        return STBL_ERR_NO_ANSWER;
    }
    if (*answer != STBL_ACK) {
        return STBL_ERR_NOT_ACK;
    }
    Mark("Send_RQ()--ERASE_EXT_CMD---%d.\n", 333);
    // With 256 pages the list takes 2 + 512 + 1 = 515 of these 516 bytes.
    uint8_t list[2 * MAX_DATA_SIZE + 4] = {};
    const int length = PageList(*request, 2, list);
    if (!Send(list, length)) {
        return STBL_ERR_WRITE;
    }
    Mark("Send_RQ()--ERASE_EXT_CMD---%d.\n", 433);
    char last = 0;
    // Reads directly and not through ReadByte, so that the channel's return value can be printed
    // on failure.
    const int read = Channel()->TimedRead(&last, 1, Micros(Waits().extEraseLast));
    if (read != 1) {
        std::printf("Send_RQ()--ERASE_EXT_CMD---555, ret=%d\n", read);
        return STBL_ERR_NO_ANSWER;
    }
    Mark("Send_RQ()--ERASE_EXT_CMD---%d.\n", 666);
    return static_cast<uint8_t>(last) == STBL_ACK ? STBL_OK : STBL_ERR_NOT_ACK;
}

// The request's fields a command needs, in range.
bool RequestValid(const STBL_Request& request) {
    // These limits keep n - 1 within the single count byte and the page lists within the buffers
    // of RunErase and RunExtErase. The remaining commands use neither n nor pages.
    switch (request.cmd) {
        case STBL_CMD_READ:
        case STBL_CMD_WRITE:
            return request.n >= 1 && request.n <= MAX_DATA_SIZE;
        case STBL_CMD_ERASE:
            return request.pages == STBL_GLOBAL_ERASE || (request.pages >= 1 && request.pages <= MAX_DATA_SIZE);
        case STBL_CMD_EXT_ERASE:
            return request.pages == STBL_GLOBAL_ERASE || (request.pages >= 1 && request.pages <= MAX_DATA_SIZE);
        default:
            return true;
    }
}

struct CommandRunner {
    uint8_t code;
    uint8_t (*run)(STBL_Request*);
};

// Send_RQ rejects codes that are not listed here. GET_VERSION is one of them, although RunGet
// records whether the device supports it.
constexpr CommandRunner kRunners[] = {
    {STBL_CMD_GET, RunGet},     {STBL_CMD_GET_ID, RunGetId}, {STBL_CMD_READ, RunRead},          {STBL_CMD_GO, RunGo},
    {STBL_CMD_WRITE, RunWrite}, {STBL_CMD_ERASE, RunErase},  {STBL_CMD_EXT_ERASE, RunExtErase},
};

// ---- Initialisation

std::unique_ptr<CIoInterface> OpenUart(const char* devicePath) {
    auto uart = std::make_unique<CUart>(devicePath);
    std::printf("STBL_Init_BL---new CUart success!\n");
    uart->SetSpeed(kBaud);
    // The STM32 USART bootloader expects 8 data bits with even parity and one stop bit. Speed and
    // parity are set before Open.
    uart->SetParity(8, 1, 'E');
    if (uart->Open() != 0) {
        return nullptr;
    }
    return uart;
}

// The code of a single answer to 0x7F: 0 on ACK, 18 on any other byte, 5
// without one.
uint8_t InitAnswerCode(const std::optional<uint8_t>& answer) {
    if (!answer) {
        return STBL_ERR_NO_ANSWER;
    }
    return *answer == STBL_ACK ? STBL_OK : STBL_ERR_INIT;
}

uint8_t InitAnswerFirstByte() {
    const std::optional<uint8_t> answer = ReadByte(Waits().initAnswer);
    const uint8_t code = InitAnswerCode(answer);
    if (code == STBL_ERR_NO_ANSWER) {
        std::printf("STBL_Init_BL---com read fail.\n");
    } else if (code == STBL_ERR_INIT) {
        // The dereference is valid because STBL_ERR_INIT is returned for a byte that did arrive.
        std::printf("STBL_Init_BL---get NACK: 0x%x\n", *answer);
    } else {
        std::printf("STBL_Init_BL---get ACK.\n");
    }
    return code;
}

// Reads until an ACK is among the bytes, kInitReadMax bytes came or the
// wait is over.
uint8_t InitAnswerAmongNoise() {
    // One deadline covers the whole loop, and each read gets the time still left, so a steady
    // trickle of noise cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + Waits().initAnswer;
    std::string answer;
    while (answer.find(static_cast<char>(STBL_ACK)) == std::string::npos && answer.size() < kInitReadMax) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        char chunk[kInitReadMax];
        const int n = left.count() > 0 ? Channel()->TimedRead(chunk, static_cast<int>(kInitReadMax - answer.size()),
                                                              static_cast<unsigned long>(left.count()))
                                       : 0;
        // A time-out and a read error both end the loop; the bytes gathered so far are still
        // examined below.
        if (n <= 0) {
            break;
        }
        answer.append(chunk, static_cast<size_t>(n));
    }
    if (answer.empty()) {
        std::printf("STBL_Init_BL---com read fail.\n");
        return STBL_ERR_NO_ANSWER;
    }
    std::printf("STBL_Init_BL---com read success.\n");
    // Prints each byte up to the first ACK. Noise of 00 FF before an ACK thus gives three lines
    // and success at index 2.
    for (size_t i = 0; i < answer.size(); ++i) {
        std::printf("STBL_Init_BL---select ACK buff[%zu]:0x%x len:%zu\r\n", i, static_cast<uint8_t>(answer[i]),
                    answer.size());
        if (static_cast<uint8_t>(answer[i]) == STBL_ACK) {
            std::printf("STBL_Init_BL---get ACK.\n");
            return STBL_OK;
        }
    }
    std::string hex;
    for (const char c : answer) {
        char text[4];
        // The cast to uint8_t stops a negative char from being widened, so 0xFF prints as FF. Two
        // digits and the terminator fit in text.
        std::snprintf(text, sizeof text, "%02X", static_cast<uint8_t>(c));
        hex += text;
    }
    std::printf("STBL_Init_BL---get NACK: 0x%x\n", static_cast<uint8_t>(answer.back()));
    std::printf("STBL_Init_BL---get NACK:%s len:%zu\r\n", hex.c_str(), answer.size());
    return STBL_ERR_INIT;
}

}  // namespace

STBL_Info& TheBootInfo() {
    static STBL_Info info;  // created by the first request, kept for the process
    return info;
}

uint8_t STBL_Init_BL(const char* devicePath) { return STBL_Init_BL(devicePath, McuBootVariant{}); }

uint8_t STBL_Init_BL(const char* devicePath, const McuBootVariant& variant) {
    std::printf("enter STBL_Init_BL!\n");
    // Closes the channel of an earlier run before the device is opened again. It also leaves the
    // channel empty when devicePath is null, which then ends in STBL_ERR_CHANNEL.
    STBL_STOP();
    // Must be stored before an answer is read, because Waits() takes its times from here.
    gSession.variant = variant;
    if (devicePath != nullptr) {
        gSession.channel = variant.openChannel ? variant.openChannel(devicePath) : OpenUart(devicePath);
    }
    if (!gSession.channel) {
        std::printf("STBL_Init_BL---open uart fail!\n");
        return STBL_ERR_CHANNEL;
    }
    if (variant.flushAtInit) {
        Channel()->Flush(3);
    }
    if (!SendByte(STBL_CMD_INIT)) {
        std::printf("STBL_Init_BL---com write fail.\n");
        return STBL_ERR_WRITE;
    }
    std::printf("STBL_Init_BL---com write success.\n");
    // A failed answer leaves the channel open, so send_init_cmd can try again on it; STBL_STOP or
    // the next init closes it.
    const uint8_t result = variant.initFirstByteOnly ? InitAnswerFirstByte() : InitAnswerAmongNoise();
    std::fflush(stdout);
    return result;
}

uint8_t send_init_cmd() {
    // Works on the channel that is already open; without one the result is STBL_ERR_WRITE.
    if (Channel() == nullptr || !SendByte(STBL_CMD_INIT)) {
        return STBL_ERR_WRITE;
    }
    return InitAnswerCode(ReadByte(Waits().initCmdAnswer));
}

uint8_t STBL_STOP() {
    // With no channel open this does nothing, so repeated calls are harmless.
    if (gSession.channel) {
        gSession.channel->Close();
        gSession.channel.reset();
    }
    return STBL_OK;
}

uint8_t Send_RQ(STBL_Request* request) {
    std::printf("enter Send_RQ\n");
    const auto runner = std::find_if(std::begin(kRunners), std::end(kRunners), [&](const CommandRunner& r) {
        // For a null request no entry matches, so the test below returns before RequestValid would
        // dereference it.
        return request != nullptr && r.code == request->cmd;
    });
    if (runner == std::end(kRunners) || !RequestValid(*request)) {
        return STBL_ERR_ARGUMENT;
    }
    if (Channel() == nullptr) {
        return STBL_ERR_CHANNEL;
    }
    // Replaces whatever info pointer the caller set, so the results of GET and GET_ID land in the
    // shared object.
    request->info = &TheBootInfo();
    // The complement lets the bootloader check the command byte: 0x31 goes out as 31 CE.
    const uint8_t code[2] = {request->cmd, static_cast<uint8_t>(~request->cmd)};
    const uint8_t result = Send(code, 2) ? runner->run(request) : STBL_ERR_WRITE;
    std::fflush(stdout);
    return result;
}
