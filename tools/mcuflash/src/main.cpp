// mcuflash: flashes a firmware image into the IMU micro-controller waiting
// in its serial bootloader.
// Usage: mcuflash <serial device> <firmware file>

#include <cstddef>
#include <cstdio>

#include "mcu_flash.h"

int main(int argc, char** argv) {
    // A progress log: each line out as it is printed, in order with the
    // serial channel's own log lines.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return mcuflash::Run({argv, static_cast<std::size_t>(argc)});
}
