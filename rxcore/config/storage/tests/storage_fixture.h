#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "config/disk_manager.h"
#include "testkit/temp_dir.h"

namespace storage_test {

namespace fs = std::filesystem;

// Disk figures chosen by the test: fixed counts for every file system and
// tree sizes by path (0 for any other path).
class FixedDiskStatistics : public IDiskStatistics {
public:
    FixedDiskStatistics(unsigned long long total, unsigned long long available, int usage)
        : total_(total), available_(available), usage_(usage) {}

    int GetDiskInfo(const std::string&, unsigned long long* available, unsigned long long* total) override {
        if (available != nullptr) {
            *available = available_;
        }
        if (total != nullptr) {
            *total = total_;
        }
        return 0;
    }
    int GetDiskUsage(const std::string&) override { return usage_; }
    unsigned long long GetTotalSize(const std::string& path) override {
        const auto size = sizes.find(path);
        return size == sizes.end() ? 0 : size->second;
    }

    std::map<std::string, unsigned long long> sizes;

private:
    unsigned long long total_;
    unsigned long long available_;
    int usage_;
};

// A sandbox root with the program's data directory and /oem; the main log,
// once started, is stopped before the root goes.
class StorageTest : public ::testing::Test {
protected:
    StorageTest() {
        fs::create_directories(root.at("/data/misc/korvan"));
        fs::create_directories(root.at("/oem"));
    }
    ~StorageTest() override { CDiskManager::UnInit(); }

    // Starts the storage manager on fixed disk figures; the returned object
    // stays owned by the manager and can be changed afterwards.
    FixedDiskStatistics& InitWithFigures(unsigned long long total, unsigned long long available, int usage) {
        auto statistics = std::make_unique<FixedDiskStatistics>(total, available, usage);
        FixedDiskStatistics& figures = *statistics;
        CDiskManager::Init(std::move(statistics));
        return figures;
    }
    // Starts the storage manager so that this run gets the given counter.
    void InitAsRun(long counter) {
        testkit::WriteFile(root.at("/data/misc/korvan/rxcore_log_counter.txt"), std::to_string(counter));
        CDiskManager::Init();
    }

    std::string At(const std::string& systemPath) const { return root.at(systemPath).string(); }

    testkit::SysRoot root;
};

}  // namespace storage_test
