#pragma once

#include <fstream>
#include <string>

// The process-wide holder of the receiver configuration file's path and a
// stream on it. Nothing in the receiver reads or writes the file through it;
// the store (CRtkCfg) does, so the holder never opens its stream and its
// load, save and print leave the file and the output alone: a second writer
// beside the store could only tear the file the store keeps.
class CFileCfg {
public:
    explicit CFileCfg(const char* path);
    CFileCfg(const CFileCfg&) = delete;
    CFileCfg& operator=(const CFileCfg&) = delete;

    // The one holder, for /data/misc/korvan/rtk.conf.
    static CFileCfg* GetInst();

    const std::string& Path() const { return path_; }
    // Waits for any other user of the holder's lock; writes nothing.
    void Flush();
    // Leave the file to the store: they read, write and print nothing.
    void loadCfg() {}
    void saveCfg() {}
    void PrintCfg() {}

private:
    std::string path_;
    std::fstream stream_;  // closed; closes itself with the holder should it ever open
};
