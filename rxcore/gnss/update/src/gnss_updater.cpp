/*
 * Finds a family's firmware package on disk, compares its build with the board's and hands the
 * file to the family's serial procedure. The base class does the searching and comparing, and the
 * derived classes supply the sub-directory, the version parser and the procedure. In both builds 0
 * means unknown, which blocks an upgrade in CheckUpgrade. The reset callback is shared by all
 * updaters in the process and reaches the procedures through GnssHwReset.
 */
#include "gnss/gnss_updater.h"

#include <filesystem>
#include <mutex>
#include <utility>

#include "gnss/korvan_upgrade.h"
#include "gnss/unicore_upgrade.h"
#include "iobase/cutil_build.h"
#include "logging/logger_helper.h"
#include "taskkit/comm_file.h"

namespace {

constexpr const char* kPackageSuffix = ".pkg";

struct ResetCallback {
    std::mutex mutex;
    std::function<void()> callback;
};

ResetCallback& HwResetCallback() {
    static ResetCallback reset;
    return reset;
}

bool IsDirectory(const std::string& path) {
    std::error_code error;
    // The error_code overload makes a missing or unreadable path count as no directory instead of
    // throwing.
    return std::filesystem::is_directory(path, error);
}

// The package's name without its directory and its ".pkg": the directory
// names ("korvan", "unicoremini") would otherwise be read as versions.
std::string PackageStem(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    const std::string suffix = kPackageSuffix;
    if (name.ends_with(suffix)) {
        name.resize(name.size() - suffix.size());
    }
    return name;
}

}  // namespace

CGnssUpdater::CGnssUpdater(std::string directory, unsigned downloadBaud, unsigned secondBaud)
    : directory_(std::move(directory)), downloadBaud_(downloadBaud), secondBaud_(secondBaud) {}

int CGnssUpdater::SetCurBuild(const std::string& version) {
    if (!version.empty()) {
        // A text the family's parser finds no build in stores 0, so the board's build becomes
        // unknown again.
        curBuild_ = ParseBuildVersion(version);
    }
    return curBuild_;
}

bool CGnssUpdater::PackageDirectory(std::string& directory) {
    // Filled in before the test, so Upgrade can name the path in its log even when this returns
    // false.
    directory = directory_ + GetBinDir();
    return IsDirectory(directory_) && IsDirectory(directory);
}

std::string CGnssUpdater::FindPackage() {
    std::string directory;
    return PackageDirectory(directory) ? CCommFile::GetFileWithSuffix(directory.c_str(), kPackageSuffix)
                                       : std::string();
}

int CGnssUpdater::ReadPkgBuild() {
    // Only a non-zero build is kept; while it is 0 each call searches again, so a package that
    // arrives later is still found.
    if (pkgBuild_ != 0) {
        return pkgBuild_;
    }
    const std::string package = FindPackage();
    if (!package.empty()) {
        pkgBuild_ = ParseBuildVersion(PackageStem(package));
    }
    return pkgBuild_;
}

bool CGnssUpdater::CheckUpgrade() {
    // Both builds are copied once, so the log and the comparisons below use the same values.
    const int package = ReadPkgBuild();
    const int board = curBuild_;
    RTK_LOGI("GNSS Build: %d, Package: %d", board, package);
    if (board == 0 || package == 0 || board == package) {
        return false;
    }
    if (package < board) {
        RTK_LOGW("GNSS firmware downgrade: package build %d is older than the board's %d", package, board);
    }
    return true;
}

int CGnssUpdater::Upgrade(int fd) {
    std::string directory;
    if (!PackageDirectory(directory)) {
        RTK_LOGE("GNSS firmware directory %s missing", directory.c_str());
        return -1;
    }
    const std::string package = CCommFile::GetFileWithSuffix(directory.c_str(), kPackageSuffix);
    if (package.empty()) {
        RTK_LOGE("No Upgrade Firmware.");
        return -1;
    }
    RTK_LOGI("Upgrade GNSS Firmware...");
    const int result = uart_upgrade(package.c_str(), fd);
    // Cleared whether the procedure succeeded or failed, since the old number may no longer hold.
    // The adapter's GetCurBuild sees a value below 1 and asks the board again.
    curBuild_ = 0;
    return result;
}

void CGnssUpdater::SetGnssHwResetCallbackFunc(std::function<void()> callback) {
    ResetCallback& reset = HwResetCallback();
    std::lock_guard lock(reset.mutex);
    reset.callback = std::move(callback);
}

void GnssHwReset() {
    ResetCallback& reset = HwResetCallback();
    std::function<void()> callback;
    {
        std::lock_guard lock(reset.mutex);
        // Copied under the lock and called after it is released, so a slow reset does not hold up
        // SetGnssHwResetCallbackFunc, and a callback may itself replace the callback without
        // deadlock.
        callback = reset.callback;
    }
    if (callback) {
        callback();
    }
}

int CKorvanUpdater::uart_upgrade(const char* packagePath, int fd) {
    // GnssHwReset is passed as a plain function pointer and is never null, so the procedure does
    // not choose the reset by commands, even while no callback is set.
    return gnssfw::korvan_uart_upgrade(packagePath, fd, static_cast<int>(DownloadBaud()),
                                       static_cast<int>(SecondBaud()), GnssHwReset, Tunables());
}

int CKorvanUpdater::ParseBuildVersion(std::string version) { return CUtilBuild::GetKvnBuildVersion(version); }

int CUnicoreUpdater::uart_upgrade(const char* packagePath, int fd) {
    return gnssfw::unicore_uart_upgrade(packagePath, fd, static_cast<int>(DownloadBaud()),
                                        static_cast<int>(SecondBaud()), GnssHwReset, Tunables());
}

// The mini family inherits this parser and the sub-directory, and replaces only the serial
// procedure.
int CUnicoreUpdater::ParseBuildVersion(std::string version) { return CUtilBuild::GetUncBuildVersion(version); }

int CUnicoreMiniUpdater::uart_upgrade(const char* packagePath, int fd) {
    return gnssfw::unicoremini_uart_upgrade(packagePath, fd, static_cast<int>(DownloadBaud()),
                                            static_cast<int>(SecondBaud()), GnssHwReset, Tunables());
}
