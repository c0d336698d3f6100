#pragma once

#include <string>

#include "config/disk_manager.h"
#include "iobase/cutil.h"
#include "iobase/log_dump.h"

// The correction services' dump files: "<prefix><YYYYMMDD-hhmmss>.bin" in
// the run's NTRIP dump directory, made when missing.
namespace service_dump {

// Closes the open dump file and, when `on`, opens a new one.
inline void Switch(CLogDump& dump, bool on, const std::string& prefix) {
    dump.logDump(false, {});
    if (!on) {
        return;
    }
    const std::string directory = CDiskManager::GetNtripDumpPath();
    CUtil::CreateDir(directory.c_str(), true, 0776);
    dump.logDump(true, directory + "/" + prefix + CUtil::GetTimeTag(true, true, "-") + ".bin");
}

}  // namespace service_dump
