#pragma once

#include <span>

#include "imu/stm32_boot.h"

namespace mcuflash {

// The stand-alone flasher's waits: the bootloader layer's, but only 1 s
// between the image and GO.
McuBootWaits DefaultWaits();

// Where the stand-alone flasher differs from the main program's run: its own
// serial port (which says whether it opened), exactly one byte answering
// 0x7F, GO's result byte, the erase code on failure, no explicit release.
McuBootVariant Variant(const McuBootWaits& waits = DefaultWaits());

// The whole tool: argv[1] the serial device, argv[2] the firmware file.
// 0 after a successful GO, -1 after any failure.
int Run(std::span<char* const> argv, const McuBootWaits& waits = DefaultWaits());

// Each byte as "%02X ", a line end after every 32 bytes and at the end;
// -1 without data, else 0.
int printhex(const char* data, int length);

}  // namespace mcuflash
