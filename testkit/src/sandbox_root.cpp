/*
 * Builds a directory tree that stands in for the device's root file system, for the receiver's
 * programs to run against. The tree gets system files, GPIO lines, an input FIFO, stored settings
 * and shell scripts in place of system programs. Those scripts append their calls to a journal,
 * which can be read back line by line. Part of the writing goes through the product's own storage
 * classes, which are not given the root, so RX_SYSROOT must already name it. One identity feeds
 * the device block, the login setting, the network name and the choice of GPIO lines.
 */
#include "testkit/sandbox_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "config/device_info_store.h"
#include "config/devinfo_format.h"
#include "config/hw_config.h"
#include "config/rtk_cfg.h"
#include "logging/sys_path.h"
#include "testkit/temp_dir.h"

namespace testkit {
namespace fs = std::filesystem;

namespace {

constexpr char kJournalName[] = "journal";
constexpr char kStubDirName[] = "stubbin";

const char* const kDirectories[] = {"/var/run", "/data/misc/korvan", "/oem",        "/dev",      "/etc",
                                    "/tmp",     "/run/media",        "/opt/korvan", "/data/time"};

struct SystemFile {
    const char* path;
    const char* content;
};
const SystemFile kSystemFiles[] = {
    // The gauge driver writes a colon before the percentage.
    {"/sys/bus/i2c/devices/0-000b/batt_capacity", ":87\n"},
    {"/sys/class/thermal/thermal_zone0/temp", "41500\n"},
    // The PPS driver's counter at the last pulse: none has come yet.
    {"/sys/kernel/korvan-pps/sys_counter_in_pps", "0\n"},
};

// Exported sysfs GPIO lines, each low: the five LEDs (441, 484, 487, 488,
// 490) and the radio's power and mode lines (445, 471). No RTC: the time
// manager finds none and leaves the clock alone.
constexpr int kGpioLines[] = {441, 484, 487, 488, 490, 445, 471};

// The power key's input event device, a FIFO: testkit's InputEventWriter
// is its far end.
constexpr char kInputDevice[] = "/dev/input/event0";

// Programs rxcore finds on PATH, and the scripts it runs by path.
const char* const kPathStandIns[] = {"poweroff", "reboot", "killall", "ifconfig"};
const char* const kScripts[] = {"/data/misc/korvan/reset_wifi.sh", "/data/misc/korvan/start_wifi_sta.sh",
                                "/data/misc/korvan/start_wifi_ap.sh", "/opt/korvan/check_update.sh"};

constexpr size_t kPartitionBytes = static_cast<size_t>(devinfo::kPartitionSize);

// WriteDeviceInfo and SeedConfiguration are not given the root, so a mismatch here could split the
// tree over two places. Paths are compared by their elements without touching the disk: a trailing
// slash or a symbolic link counts as different.
void RequireRootIsSysroot(const fs::path& root) {
    const char* sysroot = std::getenv("RX_SYSROOT");
    if (sysroot == nullptr || fs::path(sysroot) != root) {
        throw std::logic_error("sandbox root: RX_SYSROOT must name " + root.string());
    }
}

template <size_t N>
void PutText(char (&field)[N], const std::string& text) {
    // Clearing the whole field first pads a short text with zeros. A longer text is cut at N
    // bytes, and one of N bytes or more leaves no terminating zero.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// A path in single quotes for the shell.
std::string ShellQuoted(const std::string& text) {
    // Within single quotes a quote cannot be escaped, so each one closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// A shell script that appends its name and arguments to the journal and
// then prints `output`.
void WriteStandIn(const fs::path& file, const std::string& name, const fs::path& journal,
                  const std::string& output = {}) {
    std::string script = "#!/bin/sh\n# Sandbox stand-in: records the call, changes nothing.\n";
    // The name goes in unquoted and must therefore be a plain word. Arguments are joined by single
    // spaces, so the journal does not show where an argument with spaces begins or ends.
    script += "line=" + name + "\nfor argument; do line=\"$line $argument\"; done\n";
    script += "echo \"$line\" >> " + ShellQuoted(journal.string()) + "\n";
    if (!output.empty()) {
        script += "printf '%s\\n' " + ShellQuoted(output) + "\n";
    }
    fs::create_directories(file.parent_path());
    WriteFile(file, script);
    // Mode 0755: the scripts are started directly, so they need execute bits, which a plainly
    // written file lacks.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

void WriteStandIns(const fs::path& root, const SandboxIdentity& identity) {
    const fs::path stubs = SandboxStubDir(root);
    const fs::path journal = SandboxJournal(root);
    for (const char* name : kPathStandIns) {
        WriteStandIn(stubs / name, name, journal);
    }
    // The network the receiver's wlan0 is on: its own access point.
    const std::string ssid = SandboxSsid(identity);
    WriteStandIn(stubs / "iwgetid", "iwgetid", journal, ssid);
    WriteStandIn(stubs / "iw", "iw", journal, "Interface wlan0\n\tssid " + ssid);
    for (const char* script : kScripts) {
        WriteStandIn(root / fs::path(script).relative_path(), fs::path(script).filename().string(), journal);
    }
    // Creates the journal empty, so that it can be read before the first recorded call.
    WriteFile(journal, "");
}

// The IMU micro-controller's power, boot-select and upgrade lines, and its
// firmware package directory, on a unit that has one (IMU module 5: the
// part number's character '2').
constexpr int kImuGpioLines[] = {386, 483, 485};
constexpr char kImuPackageDir[] = "/data/misc/korvan/mcufw";
constexpr char kPartNoImuMcu = '2';

// The length test comes first, so a short part number counts as having no such controller instead
// of being read past its end.
bool HasImuMcu(const SandboxIdentity& identity) {
    return identity.partNumber.size() > static_cast<size_t>(kPartNoImu) &&
           identity.partNumber[kPartNoImu] == kPartNoImuMcu;
}

void WriteGpioLines(const fs::path& root, const SandboxIdentity& identity) {
    const fs::path gpio = root / "sys/class/gpio";
    fs::create_directories(gpio);
    WriteFile(gpio / "export", "");
    std::vector<int> lines(std::begin(kGpioLines), std::end(kGpioLines));
    if (HasImuMcu(identity)) {
        lines.insert(lines.end(), std::begin(kImuGpioLines), std::end(kImuGpioLines));
        fs::create_directories(root / fs::path(kImuPackageDir).relative_path());
    }
    for (const int line : lines) {
        const fs::path dir = gpio / ("gpio" + std::to_string(line));
        fs::create_directories(dir);
        WriteFile(dir / "direction", "out\n");
        WriteFile(dir / "value", "0\n");
    }
}

void MakeInputDevice(const fs::path& root) {
    const fs::path device = root / fs::path(kInputDevice).relative_path();
    fs::create_directories(device.parent_path());
    // A FIFO left by an earlier build of the same root is accepted; other failures stop the build.
    if (::mkfifo(device.c_str(), 0600) != 0 && errno != EEXIST) {
        throw std::runtime_error("sandbox root: no FIFO at " + device.string() + ": " + std::strerror(errno));
    }
}

void SeedConfiguration(const SandboxIdentity& identity) {
    CRtkCfg* cfg = CRtkCfg::GetInstance();
    cfg->PutCfg("HB_LOGIN_PWD", identity.loginPrefix);
    cfg->Flush();
}

}  // namespace

// Makes exactly `bytes` bytes of KEY=fff lines. The 3 taken off below covers the equals sign, the
// space and the newline. A nonzero `bytes` must be at least 9, the length of the first line
// without filler, since the filler length is unsigned.
std::string UnknownSettings(size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        // The last line no shorter than 20 bytes, so that it holds its key.
        const size_t left = bytes - text.size();
        // For 1010 bytes the first line is cut to 990, leaving 20 for the last: six for FILL_1,
        // three for the separators and eleven of filler.
        const size_t line = left <= 1000 ? left : std::min<size_t>(1000, left - 20);
        const std::string key = "FILL_" + std::to_string(i);
        text += key + "=" + std::string(line - key.size() - 3, 'f') + " \n";
    }
    return text;
}

SandboxIdentity SandboxImu5Identity() {
    SandboxIdentity identity;
    identity.partNumber = "519-00A1275";
    return identity;
}

SandboxIdentity SandboxCameraIdentity() {
    SandboxIdentity identity;
    identity.partNumber = "624-00A1275";
    return identity;
}

void WriteSandboxCameraCalibration() {
    constexpr double kIntrinsics[4] = {500, 500, 320, 200};
    constexpr double kDistortion[5] = {};
    constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    CDeviceInfoStore store;
    for (const DevCamera_t camera : {DEV_CAMERA_FRONT, DEV_CAMERA_BOTTOM}) {
        store.UpdateVisionPara(camera, VISION_PARA_INTRINSICS, kIntrinsics, 4);
        store.UpdateVisionPara(camera, VISION_PARA_DISTORTION, kDistortion, 5);
        store.UpdateVisionPara(camera, VISION_PARA_EXTRINSICS, kIdentity, 16);
    }
    if (store.FlushInfo() != 0) {
        throw std::runtime_error("sandbox root: the camera calibration could not be written");
    }
}

void WriteSandboxCameraState(const fs::path& root) {
    const fs::path app = root / "data/misc/korvan";
    fs::create_directories(app);
    WriteFile(app / "vc_status.txt", "{\n\t\"keyframe\":\t0,\n\t\"raw\":\t0,\n\t\"calib\":\t0,\n\t\"calib_check\":\t0\n}");
    // The counter of the library's log files: four bytes, native order.
    const uint32_t counter = 1;
    WriteFile(app / "vc_log_counter.txt", std::string(reinterpret_cast<const char*>(&counter), sizeof counter));
}

std::string SandboxSsid(const SandboxIdentity& identity) { return "MX77GNSS-" + identity.serial; }

void WriteDeviceInfo(const SandboxIdentity& identity) {
    const fs::path partition = rx::SysPath(devinfo::kPartitionPath);
    fs::create_directories(partition.parent_path());
    // An existing partition file keeps its contents. A new one must be created first, as
    // resize_file needs a file to extend, and the added bytes read as zeros.
    if (!fs::exists(partition)) {
        std::ofstream(partition, std::ios::binary).close();
        fs::resize_file(partition, kPartitionBytes);
    }
    SysInfo_tag info{};
    devinfo::SetMagic(info.magic);
    info.version = devinfo::kSysInfoVersion;
    PutText(info.serialNo, identity.serial);
    PutText(info.partNo, identity.partNumber);
    PutText(info.wifiMac, "A0B1C2D3E4F5");
    PutText(info.btMac, "001122334455");
    PutText(info.hwVersion, identity.hwVersion);
    // Computed from the filled block, so it comes after the other fields.
    info.crc = devinfo::SysInfoChecksum(info);
    CDeviceInfoStore store;
    if (store.SetSysInfo(&info) != 0 || store.FlushInfo() != 0) {
        throw std::runtime_error("sandbox root: the device information block could not be written");
    }
}

// The check runs before anything is written, and the directories exist before the later steps
// store files in them.
void BuildSandboxRoot(const fs::path& root, const SandboxIdentity& identity) {
    RequireRootIsSysroot(root);
    for (const char* directory : kDirectories) {
        // Joining a path with an absolute one discards the left side, so without relative_path()
        // these calls would reach the real /etc and /dev.
        fs::create_directories(root / fs::path(directory).relative_path());
    }
    for (const SystemFile& file : kSystemFiles) {
        const fs::path path = root / fs::path(file.path).relative_path();
        fs::create_directories(path.parent_path());
        WriteFile(path, file.content);
    }
    WriteGpioLines(root, identity);
    MakeInputDevice(root);
    WriteDeviceInfo(identity);
    SeedConfiguration(identity);
    WriteStandIns(root, identity);
}

fs::path SandboxStubDir(const fs::path& root) { return root / kStubDirName; }

fs::path SandboxJournal(const fs::path& root) { return root / kJournalName; }

// A line is a script's name followed by its arguments, in the order the calls were appended.
std::vector<std::string> ReadSandboxJournal(const fs::path& root) {
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(SandboxJournal(root)));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Searches much like a shell: the first match wins, and an empty element between colons means the
// current directory. The regular-file test is needed because directories can pass the X_OK check
// too. Gives an empty path when nothing matches.
fs::path FindOnPath(const std::string& name, const std::string& path) {
    std::istringstream directories(path);
    for (std::string directory; std::getline(directories, directory, ':');) {
        const fs::path candidate = fs::path(directory.empty() ? "." : directory) / name;
        if (fs::is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

}  // namespace testkit
