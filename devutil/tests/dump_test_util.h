/*
 * Helpers for tests of dump files: run the worker, then read back what it wrote. Drain has to come
 * before ReadDump, since records are written on the worker's thread; it queues an empty task and
 * waits for it. BytesOf gives the expected data to compare with a DumpRecord.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devutil/bits_crc.h"
#include "devutil/phg_log.h"
#include "taskkit/thread_task.h"
#include "testkit/temp_dir.h"

struct DumpRecord {
    int type;
    std::string data;
    bool operator==(const DumpRecord&) const = default;
};

// Keeps binary data out of the failure messages.
inline std::ostream& operator<<(std::ostream& os, const DumpRecord& r) {
    return os << "{type " << r.type << ", " << r.data.size() << " bytes}";
}

// The records of a dump file; each head is checked on the way.
inline std::vector<DumpRecord> ReadDump(const std::filesystem::path& file) {
    const std::string bytes = testkit::ReadFile(file);
    std::vector<DumpRecord> records;
    size_t at = 0;
    while (at + sizeof(LogKvn_tag) <= bytes.size()) {
        LogKvn_tag head;
        std::memcpy(&head, bytes.data() + at, sizeof head);
        EXPECT_EQ(0xD2D4, head.magic);
        EXPECT_EQ(0xD3, head.sync);
        EXPECT_EQ(0u, head.reserved);
        at += sizeof head;
        // The length comes from the file, so it is checked before the data is cut out or its CRC
        // computed.
        if (at + head.length > bytes.size()) {
            ADD_FAILURE() << "record cut short at " << at;
            break;
        }
        records.push_back({head.type, bytes.substr(at, head.length)});
        // The CRC covers the data only, not the head.
        EXPECT_EQ(gnss::crc32(reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(head.length)),
                  head.crc);
        at += head.length;
    }
    EXPECT_EQ(bytes.size(), at) << "trailing bytes";
    return records;
}

// Copies the object's memory, padding included, so T should be trivially copyable.
template <class T>
std::string BytesOf(const T& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// The one dump worker, as the tilt calculation lends it.
inline std::shared_ptr<aht::thread_task> MakeDumpWorker() {
    return std::make_shared<aht::thread_task>("TiltDump", "RTK_LOG", 1);
}

// Returns once everything queued on the worker so far has run.
inline void Drain(aht::thread_task& worker) { worker.submit([] {}).wait(); }
