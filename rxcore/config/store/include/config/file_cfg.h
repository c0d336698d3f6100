#pragma once

#include <string>

// The process-wide holder of the receiver configuration file's path. Nothing
// in the receiver reads or writes the file through it; the store (CRtkCfg)
// does.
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

private:
    std::string path_;
};
