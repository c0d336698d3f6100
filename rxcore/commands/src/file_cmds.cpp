// File, log and storage commands.

#include <sys/stat.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "commands/report_frame.h"
#include "commands/storage_path.h"
#include "config/disk_manager.h"
#include "controller/korvan_rtk.h"
#include "fieldbook/hb_manager.h"
#include "iobase/cutil.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "taskkit/comm_file.h"

namespace {

// Entry texts one "#file" report collects before it is sent.
constexpr size_t kFileReportText = 512;
// Seconds the disk figures are reused before the file system is read again.
constexpr time_t kDiskRefreshSeconds = 180;

// The root written as a directory entry without size.
const std::string kRootReport = "#file,1,1," + std::string(storage_path::kRoot) + ":1";

// Directories give '1', regular files '2', and every other kind, such as a socket or a device
// node, '0'. The digit goes out as the middle part of an entry text.
char EntryType(uint32_t mode) {
    if (S_ISDIR(mode)) return '1';
    if (S_ISREG(mode)) return '2';
    return '0';
}

// Two texts cover all refusals: any outcome other than kMissing reads "Not support.", so callers
// rule out kInside before they ask.
const char* RefusalOf(storage_path::Outcome outcome) {
    return outcome == storage_path::Outcome::kMissing ? "Nonexist." : "Not support.";
}

// The run's debug directory and every directory above it inside the storage
// (the root included) may not be deleted while the run writes there.
bool HoldsRunDebugDir(const storage_path::Resolved& path) {
    // The added slash keeps the match on whole directory names: with a debug path of /s/log/run1,
    // a target of /s/log is held, while /s/lo is not, although its letters also begin the path. An
    // empty relative path is the root itself and is held whatever the debug path is.
    const std::string target = path.FsPath();
    const std::string& debug = CDiskManager::GetDebugPath();
    return path.relative.empty() || debug == target || debug.starts_with(target + "/");
}

// Inside the camera library's key-frame folder, which may only go as a
// whole; the library may name it by its storage path or its file-system one.
bool InKeyframeFolder(IVisionStatics* vision, const storage_path::Resolved& path) {
    if (!vision) {
        return false;
    }
    const std::string folder = vision->GetVcKeyframePath();
    const auto below = [&folder](const std::string& candidate) {
        return candidate.starts_with(folder) && candidate != folder;
    };
    // Every string starts with an empty one, so without the emptiness test a library that names no
    // folder would block every deletion.
    return !folder.empty() && (below(path.logical) || below(path.FsPath()));
}

}  // namespace

// Gives name, kind and size joined by colons: a regular file a.txt with a total of 120 becomes
// "a.txt:2:120". The directory is needed only to build the path that GetTotalSize measures.
std::string CKorvanRTK::serializeFileInfo(const std::string& directory, const CFileStat& entry) {
    const std::string path = directory + "/" + entry.name;
    return entry.name + ":" + EntryType(entry.mode) + ":" + std::to_string(CCommFile::GetTotalSize(path.c_str()));
}

int CKorvanRTK::procFileDownReq(CStrParser& line, int client) {
    const std::string argument = storage_path::Trim(line.GetField(1));
    std::stringstream report;
    // Without an argument the answer is the fixed root entry, and the file system is not touched.
    // From there a client can ask for the directories below by name.
    if (argument.empty()) {
        procTextCmdAck(line, true, HB_CONNID_AUTHED, nullptr);
        report << kRootReport;
        procTextResponse(report, client);
        return 0;
    }
    const storage_path::Resolved path = storage_path::Resolve(argument);
    if (path.outcome != storage_path::Outcome::kInside) {
        procTextCmdAck(line, false, HB_CONNID_AUTHED, RefusalOf(path.outcome));
        return 0;
    }
    const std::string directory = path.FsPath();
    struct stat st {};
    // The path resolved a moment ago may have gone since, so a failing stat has its own answer.
    // stat follows symbolic links, so the directory test below judges the link's target.
    if (::stat(directory.c_str(), &st) != 0) {
        procTextCmdAck(line, false, HB_CONNID_AUTHED, "Stat error.");
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        procTextCmdAck(line, false, HB_CONNID_AUTHED, "Not directory.");
        return 0;
    }
    // Each refusal is behind us here, so the line gets exactly one acknowledgement, and it goes
    // out ahead of the report chunks.
    procTextCmdAck(line, true, HB_CONNID_AUTHED, nullptr);
    std::vector<CFileStat> entries;
    CCommFile::GetFirstAllInfo(directory, entries);
    if (entries.empty()) {
        report << "#file,0";
        procTextResponse(report, client);
        return 0;
    }
    // Every chunk repeats the total and gives the 1-based number of its first entry, so the
    // receiver can place it. With 30 entries of which 12 fit the first chunk, the heads are
    // "#file,30,1" and "#file,30,13".
    const std::string head = "#file," + std::to_string(entries.size()) + ",";
    auto send = [&](size_t first, const std::string& collected) {
        std::stringstream chunk;
        chunk << head << first << collected;
        procTextResponse(chunk, client);
    };
    std::string collected;
    size_t first = 1;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string text = serializeFileInfo(directory, entries[i]);
        // An entry is never split: when its text would pass the limit, what is collected goes out
        // first and this entry opens the next chunk. At i = 12 the new chunk therefore starts at
        // number 13.
        if (collected.size() + text.size() > kFileReportText) {
            send(first, collected);
            collected.clear();
            first = i + 1;
        }
        // The comma comes before each entry because the head ends in the bare first number.
        collected += "," + text;
    }
    // The list is not empty here and the loop sends only ahead of an entry it then adds, so the
    // last chunk is still waiting.
    send(first, collected);
    return 0;
}

int CKorvanRTK::procFileDeleteReq(CStrParser& line, int client) {
    (void)client;
    const std::string argument = storage_path::Trim(line.GetField(1));
    if (argument.empty()) {
        procTextCmdAck(line, false, HB_CONNID_AUTHED, "Invalid Param");
        return 0;
    }
    const storage_path::Resolved path = storage_path::Resolve(argument);
    // The protected places are tested before existence, so a missing name inside the key-frame
    // folder is answered "Not support." and not "Nonexist.".
    if (path.outcome == storage_path::Outcome::kNotSupported || HoldsRunDebugDir(path) ||
        InKeyframeFolder(m_factory->VisionStatics(), path)) {
        procTextCmdAck(line, false, HB_CONNID_AUTHED, "Not support.");
        return 0;
    }
    if (path.outcome == storage_path::Outcome::kMissing) {
        procTextCmdAck(line, false, HB_CONNID_AUTHED, "Nonexist.");
        return 0;
    }
    unsigned long freed = 0;
    const int result = storage_path::Delete(path, freed);
    RTK_LOGD("delete: %s", path.logical.c_str());
    procTextCmdAck(line, result >= 0, HB_CONNID_AUTHED, result < 0 ? "Stat error." : nullptr);
    return 0;
}

int CKorvanRTK::procLogCastReq(CStrParser& line, int client) {
    (void)client;
    const std::string& state = line.GetField(1);
    // Both words are compared exactly, so "ON" is refused, and "bt" is the one accepted target. A
    // refused line leaves the report flag as it was.
    if ((state != "on" && state != "off") || line.GetField(2) != "bt") {
        procTextCmdAck(line, false, HB_CONNID_AUTHED, "Invalid Param");
        return 0;
    }
    m_rtkdataReport = state == "on" ? 1 : 0;
    procTextCmdAck(line, true, HB_CONNID_AUTHED, nullptr);
    return 0;
}

int CKorvanRTK::procLogDownReq(CStrParser& line, int client) {
    // The acknowledgement precedes the command, so it confirms only that the request was taken,
    // not how the download ended.
    procTextCmdAck(line, true, client, nullptr);
    Cmd_t download{CMD_SYS, SYS_CMD_LOG_DOWNLOAD, 0, 0, nullptr};
    SendCmdNB(&download);
    return 0;
}

namespace {

// One argument of the delete action in its two accepted spellings, and the system command it
// stands for. Mixed case such as "All" matches neither.
struct DeleteWord {
    const char* upper;
    const char* lower;
    int sysCmd;
};
constexpr DeleteWord kDeleteWords[] = {
    {"", "", SYS_CMD_DEL_ALL},
    {"ALL", "all", SYS_CMD_DEL_ALL},
    {"SRECD", "srecd", SYS_CMD_DEL_STATIC},
    {"LOGFILE", "logfile", SYS_CMD_DEL_LOGS},
};

}  // namespace

int CKorvanRTK::procDiskManage(CStrParser& line, int client) {
    const std::string& action = line.GetField(1);
    if (action == "delete" || action == "DELETE") {
        const std::string& what = line.GetField(2);
        for (const DeleteWord& word : kDeleteWords) {
            if (what == word.upper || what == word.lower) {
                // The deletion is only queued here. The acknowledgement after the loop is positive
                // whether or not a word matched, so it says nothing about files removed.
                SendCmdNB(std::make_shared<CCmdMsg>(CMD_SYS, word.sysCmd, nullptr, 0, 0, 0));
                break;
            }
        }
        procTextCmdAck(line, true, client, nullptr);
        return 0;
    }
    // A missing action counts as "show"; any other unknown word is refused with -1.
    if (!action.empty() && action != "show" && action != "SHOW") {
        procTextCmdAck(line, false, client, nullptr);
        return -1;
    }
    const time_t now = std::time(nullptr);
    // Zero marks figures that were never read. After a read at second 1000, a request at 1180
    // still reuses them, as 180 is not above the limit, and one at 1181 reads again.
    if (m_diskUsage.refreshed == 0 || now - m_diskUsage.refreshed > kDiskRefreshSeconds) {
        unsigned long long available = 0;
        unsigned long long total = 0;
        if (CUtil::GetDiskInfo(rx::SysPath(std::string(storage_path::kRoot)).c_str(), &available, &total) == 0) {
            m_diskUsage.available = available;
            m_diskUsage.total = total;
            RTK_LOGD("Update disk usage, free: %llu, total: %llu", available >> 20, total >> 20);
        }
        // The time is set after a failed read too, so a failure keeps the earlier figures and is
        // not retried until the interval has passed.
        m_diskUsage.refreshed = now;
    }
    std::stringstream report;
    report << "#disk,";
    // The total stays 0 until a read has succeeded, which makes it the sign that there is nothing
    // to report.
    if (m_diskUsage.total == 0) {
        report << "error";
    } else {
        report << m_diskUsage.available << "," << m_diskUsage.total;
    }
    const std::string framed = rxreport::FrameReport(report.view());
    RTK_LOGD("[DISK]: %s", rxreport::ForLog(framed).c_str());
    procTextCmdAck(line, true, client, nullptr);
    // The manager is loaded once into a local, so the test and the write use the same one. Without
    // a manager the line is still acknowledged, but no figures are sent.
    if (const auto hbManager = m_hbManager.load()) {
        rxreport::WriteWhenConnected(*hbManager, framed, client);
    }
    return 0;
}
