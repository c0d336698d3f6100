/*
 * Hands out one shared object holding the configuration path; its flush takes and releases a mutex
 * and writes nothing.
 */
#include "config/file_cfg.h"

#include <mutex>

#include "logging/sys_path.h"

namespace {
std::mutex fileCfgMutex;
}

CFileCfg::CFileCfg(const char* path) : path_(path ? path : "") {}

CFileCfg* CFileCfg::GetInst() {
    static CFileCfg instance(rx::SysPath("/data/misc/korvan/rtk.conf").c_str());
    return &instance;
}

void CFileCfg::Flush() { std::lock_guard lock(fileCfgMutex); }
