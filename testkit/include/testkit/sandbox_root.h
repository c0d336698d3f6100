#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The receiver's system files in a sandbox root (RX_SYSROOT): the device
// information block, rtk.conf, the battery, thermal and PPS files, the LED
// and radio GPIO lines, the power key's input device (a FIFO), /data/time
// (no RTC), the wireless and update scripts, and stand-ins for the system
// commands rxcore runs (poweroff, reboot, killall, ifconfig, iwgetid, iw).
// Every stand-in appends the line it was called with to the root's journal
// and changes nothing.
namespace testkit {

// The unit the sandbox pretends to be.
struct SandboxIdentity {
    // Year digit 4, week 26, running number 01234.
    std::string serial = "KVN42601234";
    // Product 519 (no camera), radio module 4, IMU 3, modem 6, GNSS board 11.
    std::string partNumber = "519-00A1175";
    std::string hwVersion = "V1.0";
    // rtk.conf HB_LOGIN_PWD: the field-book login prefix, a test value.
    std::string loginPrefix = "sandbox-login";
};

// The unit with the IMU micro-controller (IMU module 5, part number
// "519-00A1275"): its root also has the micro-controller's GPIO lines 386,
// 483 and 485 and the firmware package directory
// /data/misc/korvan/mcufw.
SandboxIdentity SandboxImu5Identity();

// The survey camera unit with bottom and front stakeout cameras and the IMU
// micro-controller (part number "624-00A1275").
SandboxIdentity SandboxCameraIdentity();

// Both cameras calibrated: intrinsics 500 500 320 200 (a 640x400 picture),
// no distortion, an identity transformation; written into the root's
// device information block. RX_SYSROOT must name the root.
void WriteSandboxCameraCalibration();

// What the camera library of a unit that has run before keeps in its
// application directory /data/misc/korvan: the status file vc_status.txt
// (no long operation running) and its log counter vc_log_counter.txt. A
// fresh root without them would start as no unit in the field does.
void WriteSandboxCameraState(const std::filesystem::path& root);

// The receiver's own wireless network name for an identity.
std::string SandboxSsid(const SandboxIdentity& identity = {});

// Addresses of the sandbox network: the receiver's wlan0 and its peer, the
// field book.
inline constexpr char kSandboxWlanAddress[] = "10.77.0.1";
inline constexpr char kSandboxPeerAddress[] = "10.77.0.2";

// Writes the device information block with the identity's serial, part and
// hardware version into the root's eMMC partition file, through the
// receiver's own device information store. RX_SYSROOT must name the root.
void WriteDeviceInfo(const SandboxIdentity& identity);

// Builds the whole tree under root; RX_SYSROOT must name it, and nothing in
// the process may have used the configuration store before (it binds to the
// root on first use).
void BuildSandboxRoot(const std::filesystem::path& root, const SandboxIdentity& identity = {});

// Lines of rtk.conf ("FILL_<n>=f... \n") setting keys the receiver does not
// know, `bytes` long in all and each at most 1000 bytes: what an outsider's
// `debugcmd config` lines, or a local hand, may fill the file with. `bytes`
// is 0 or at least 20.
std::string UnknownSettings(size_t bytes);

// Where the stand-ins live (first on PATH) and where they write.
std::filesystem::path SandboxStubDir(const std::filesystem::path& root);
std::filesystem::path SandboxJournal(const std::filesystem::path& root);
// The journal's lines in call order ("killall sysguard webpanel", ...).
std::vector<std::string> ReadSandboxJournal(const std::filesystem::path& root);

// The program a command name resolves to on a PATH value, as a shell's
// `command -v` finds it; empty when none.
std::filesystem::path FindOnPath(const std::string& name, const std::string& path);

}  // namespace testkit
