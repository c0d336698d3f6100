// The storage tree, this run's debug directory and the paths inside it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>

#include "config/disk_manager.h"
#include "config/durable_file.h"
#include "disk_state.h"
#include "iobase/cutil.h"
#include "logging/sys_path.h"
#include "taskkit/regular_file.h"

using rx::config::DiskState;

namespace {

constexpr mode_t kControlFileMode = 0644;
constexpr size_t kFixedPathMax = 255;
constexpr size_t kCounterTextMax = 30;

// The decimal number that begins the text; 0 when it does not begin with a
// digit or the number does not fit.
long LeadingDecimal(std::string_view text) {
    // from_chars would accept a minus sign, so the first character is checked separately and the
    // result is never negative. "12_2025" gives 12, while "-3", "x7" and a number too large for
    // long give 0.
    long value = 0;
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())) ||
        std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) {
        return 0;
    }
    return value;
}

// At most `limit` bytes of a control file that opens for reading and
// writing, up to the first NUL and without trailing line feeds; nothing when
// it does not open or is no regular file (a FIFO would hold start-up).
std::optional<std::string> ReadControlFile(const std::string& path, size_t limit) {
    // Opening for writing too means that a file which can be read but not written counts as
    // absent. A link in the last place of the path is refused.
    const aht::RegularFile file = aht::RegularFile::Open(path, O_RDWR | O_NOFOLLOW);
    std::optional<std::string> text = file ? file.ReadHead(limit) : std::nullopt;
    if (!text) {
        return std::nullopt;
    }
    // find returns npos when there is no NUL, and min then picks the full size, so the text stays
    // whole.
    text->resize(std::min(text->find('\0'), text->size()));
    CUtil::TrimRight(*text, "\n");
    return text;
}

std::string InDebugDir(const char* name) { return DiskState().debugPath + name; }

}  // namespace

// The order matters. The statistics object must be in place before the disk size is asked for, and
// the main log lies under debugPath, so GenerateDebugLogPath has to run before InitRxcoreLog. A
// null argument keeps the statistics object already set, and a failed query leaves the total size
// as it was.
void CDiskManager::Init(std::unique_ptr<IDiskStatistics> statistics) {
    rx::config::DiskManagerState& state = DiskState();
    if (statistics) {
        state.statistics = std::move(statistics);
    }
    unsigned long long total = 0;
    if (state.statistics->GetDiskInfo(rx::SysPath(rx::config::kOemDir), nullptr, &total) == 0) {
        state.totalDiskSize = total;
    }
    InitDir();
    GenerateDebugLogPath();
    InitRxcoreLog();
}

void CDiskManager::InitDir() {
    for (const char* dir : {rx::config::kRecordDir, rx::config::kDebugRoot, rx::config::kStaticDir}) {
        rx::config::CreateStorageDir(rx::SysPath(dir));
    }
}

// Sets debugPath and debugCounter, on which the path getters and the sorting of runs depend. A
// requested path wins, and its counter comes from its last component, leaving the counter file
// untouched: "/x/7_test" gives 7. Otherwise counter 12 gives a directory such as
// "12_20250131_094500" below the debug root.
std::string CDiskManager::GenerateDebugLogPath() {
    rx::config::DiskManagerState& state = DiskState();
    state.debugPath = ReadDebugLogPath();
    if (!state.debugPath.empty()) {
        state.debugCounter = parseCounterOfDebug(state.debugPath);
    } else {
        state.debugCounter = ReadDebugCounter();
        state.debugPath =
            rx::SysPath(rx::config::kDebugRoot) + "/" + std::to_string(state.debugCounter) + "_" + GetCurrTimeStr();
    }
    RTK_LOGI("debug path: %s, m_debugCounter=%ld", state.debugPath.c_str(), state.debugCounter);
    rx::config::CreateStorageDir(state.debugPath);
    rx::config::RememberDebugDirectory();
    return state.debugPath;
}

// A request serves one start only: once read, its file is removed before the content is judged, so
// a refused path is not tried again. An empty result sends GenerateDebugLogPath to the counter.
std::string CDiskManager::ReadDebugLogPath() {
    const std::string request = rx::SysPath(rx::config::kFixedPathFile);
    const std::optional<std::string> path = ReadControlFile(request, kFixedPathMax);
    if (!path) {
        return {};
    }
    ::unlink(request.c_str());
    if (rx::config::HoldsParentStep(*path)) {
        RTK_LOGE("debug path request %s refused: it holds \"..\"", path->c_str());
        return {};
    }
    // An empty request must stay empty rather than gain the system root, since the caller takes
    // any text as a path to use.
    return path->empty() ? std::string() : rx::SysPath(*path);
}

// The file holds the number for the next run, and the one read belongs to this run. "12" returns
// 12 and stores 13; "0" or text without a leading number returns 1 and stores 2.
long CDiskManager::ReadDebugCounter() {
    const std::string path = rx::SysPath(rx::config::kCounterFile);
    if (const std::optional<std::string> text = ReadControlFile(path, kCounterTextMax)) {
        RTK_LOGI("read rxcore_log_counter: %s\r\n", text->c_str());
        const long read = LeadingDecimal(*text);
        const long counter = read > 0 ? read : 1;
        rx::config::ReplaceFileDurably(path, std::to_string(counter + 1), kControlFileMode);
        return counter;
    }
    // A new counter in place of whatever is there: nothing, or what no
    // counter can be read from (a FIFO, a link, a device).
    if (!rx::config::ReplaceFileDurably(path, "1", kControlFileMode)) {
        RTK_LOGE("open rxcore_log_counter file fail: %d", errno);
        return 1;
    }
    RTK_LOGI("create rxcore_log_counter file: counter = %ld", 1L);
    return 1;
}

// Takes the last component up to its first underscore: "/a/b/12_20250131" gives 12. Without a
// slash the whole text is the name, and without an underscore the whole name is parsed, so it
// serves both full paths and bare directory names.
long CDiskManager::parseCounterOfDebug(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    return LeadingDecimal(name.substr(0, name.find('_')));
}

// Local time as in "20250131_094500". On failure the text is empty, and the run's directory name
// then ends at the underscore after its counter.
std::string CDiskManager::GetCurrTimeStr() {
    const time_t now = std::time(nullptr);
    tm local{};
    char text[32];
    if (localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local) == 0) {
        std::fputs("trans timer error\r", stdout);
        return {};
    }
    return text;
}

// Returns a reference to the shared state, so the text seen through it changes when
// GenerateDebugLogPath runs again. Copy it to keep the old value.
const std::string& CDiskManager::GetDebugPath() { return DiskState().debugPath; }
long CDiskManager::GetDebugCounter() { return DiskState().debugCounter; }
std::string CDiskManager::GetRecordLogPath() { return rx::SysPath(rx::config::kRecordDir); }
std::string CDiskManager::GetStaticPath() { return rx::SysPath(rx::config::kStaticDir); }
// This and the other getters built on InDebugDir only join text: they create nothing, and their
// result is meaningful only after GenerateDebugLogPath has set debugPath.
std::string CDiskManager::GetMainLogPath() { return InDebugDir("/LOG"); }
std::string CDiskManager::GetPhgLogDirPath() { return InDebugDir("/phg_log"); }
std::string CDiskManager::GetTiltDumpPath() { return InDebugDir("/TILT"); }
std::string CDiskManager::GetGnssDumpPath() { return InDebugDir("/GNSS"); }
std::string CDiskManager::GetNtripDumpPath() { return InDebugDir("/NTRIP"); }
std::string CDiskManager::GetRadioDumpPath() { return InDebugDir("/RADIO"); }
std::string CDiskManager::GetRtkDebugPath() { return InDebugDir("/RTKDBG"); }
std::string CDiskManager::GetBtDumpPath() { return InDebugDir("/BTDATA"); }
std::string CDiskManager::GetNetDumpPath() { return InDebugDir("/NETWORK"); }
std::string CDiskManager::GetGnssInnerPath() { return rx::SysPath(rx::config::kInnerDir); }

// Unlike the getters above, this one also asks for the directory to be created before it returns
// the path.
std::string CDiskManager::GetPhgBufferDirPath() {
    std::string path = InDebugDir("/phg_buffer");
    rx::config::CreateStorageDir(path);
    return path;
}
