// snwriter: writes the factory system information record onto the device
// information partition, or reads the serial number back ("snwriter r
// [file]").

#include <cstdio>
#include <cstring>
#include <iostream>

#include "sysinfo_writer.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    snwriter::DevicePartition partition;
    if (argc > 1 && std::strchr(argv[1], 'r') != nullptr) {
        return snwriter::ReadMode(partition, argc > 2 ? argv[2] : nullptr);
    }
    return snwriter::WriteMode(partition, std::cin);
}
