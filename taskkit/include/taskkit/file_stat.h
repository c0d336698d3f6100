#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// One directory entry as the CCommFile listings report it.
struct CFileStat {
    uint64_t size = 0;  // left 0 by the listings; callers may fill it
    timespec mtime{};   // modification time
    uint32_t mode = 0;  // st_mode bits: type and permissions
    std::string name;   // the entry's own name, without directory
};
