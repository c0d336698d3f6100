/*
 * Supplies the serial port and the settings for one flashing run and leaves the transfer itself to
 * mcuboot_loadflash. Run checks the argument count and passes on a variant that holds OpenPort as
 * a callback, so the port is opened from within the loader and not by Run. printhex stands apart
 * as a dump helper.
 */
#include "mcu_flash.h"

#include <cstdio>
#include <memory>

#include "iobase/uart.h"

namespace mcuflash {

namespace {

constexpr int kBaud = 115200;
constexpr int kHexPerLine = 32;

std::unique_ptr<CIoInterface> OpenPort(const char* devicePath) {
    auto port = std::make_unique<CUart>(devicePath);
    port->SetSpeed(kBaud);
    // 8 data bits, 1 stop bit and even parity, the frame of the STM32 serial bootloader.
    port->SetParity(8, 1, 'E');
    if (port->Open() != 0) {
        std::printf("[%s] open failed.\n", devicePath);
        return nullptr;
    }
    std::printf("[%s] open success.\n", devicePath);
    return port;
}

}  // namespace

McuBootWaits DefaultWaits() {
    McuBootWaits waits;
    waits.beforeGo = std::chrono::seconds(1);
    return waits;
}

McuBootVariant Variant(const McuBootWaits& waits) {
    McuBootVariant variant;
    variant.waits = waits;
    variant.openChannel = OpenPort;
    variant.flushAtInit = false;
    variant.initFirstByteOnly = true;
    variant.printEraseCode = true;
    variant.goReadsResult = true;
    variant.releaseChannel = false;
    return variant;
}

int Run(std::span<char* const> argv, const McuBootWaits& waits) {
    std::printf("Enter MCU serial download mode.\r\n");
    std::printf("Enter MCU serial download mode.\n");
    // The count includes the program name.
    if (argv.size() != 3) {
        std::printf("argc=%zu, Please input the COM path and the fw path!\n", argv.size());
        std::fflush(stdout);
        return -1;
    }
    std::printf("COM port:%s, FW:%s\r\n", argv[1], argv[2]);
    return mcuboot_loadflash(argv[1], argv[2], Variant(waits));
}

int printhex(const char* data, int length) {
    if (data == nullptr) {
        return -1;
    }
    for (int i = 0; i < length; ++i) {
        // Without the cast a byte such as 0x80 could be sign-extended and print as FFFFFF80.
        std::printf("%02X ", static_cast<unsigned char>(data[i]));
        if ((i + 1) % kHexPerLine == 0) {
            std::printf("\n");
        }
    }
    std::printf("\n");
    return 0;
}

}  // namespace mcuflash
