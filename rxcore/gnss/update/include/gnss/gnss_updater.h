#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "gnss/serial_upgrade.h"

// Firmware updater of one board family: finds the package in the family's
// sub-directory of the firmware directory, reads its build number from the
// file name, compares it with the board's build and runs the family's
// serial upgrade.
//
// Package names: the build number is read from the file name without its
// ".pkg" by the family's version parser, as from a version text the board
// reports; the README of this folder gives the forms that parse.
class CGnssUpdater {
public:
    CGnssUpdater(std::string directory, unsigned downloadBaud, unsigned secondBaud);
    virtual ~CGnssUpdater() = default;
    CGnssUpdater(const CGnssUpdater&) = delete;
    CGnssUpdater& operator=(const CGnssUpdater&) = delete;

    // The family's sub-directory, beginning with "/".
    virtual std::string GetBinDir() = 0;
    // Runs the family's serial procedure on an open serial descriptor.
    virtual int uart_upgrade(const char* packagePath, int fd) = 0;
    // The build number of a version text or package name; 0 when none.
    virtual int ParseBuildVersion(std::string version) = 0;

    int GetCurBuild() const { return curBuild_; }
    int GetPkgBuild() const { return pkgBuild_; }
    // An empty text leaves the current build; returns the current build.
    int SetCurBuild(const std::string& version);
    // The package build, read once from the first ".pkg" of the
    // sub-directory; 0 while there is none.
    int ReadPkgBuild();
    // True when the board's and the package's builds are both known and
    // differ; an older package counts too (logged as a downgrade).
    bool CheckUpgrade();
    // Runs the upgrade with the first package of the sub-directory: the
    // procedure's result, -1 when there is no package. Afterwards the
    // board's build counts as unknown until it is asked again.
    int Upgrade(int fd);

    // The process-wide hardware reset the serial procedures call through
    // GnssHwReset.
    static void SetGnssHwResetCallbackFunc(std::function<void()> callback);

    // Waits and limits of the serial procedure (defaults as the boards need).
    void SetTunables(const gnssfw::SerialUpgradeTunables& tunables) { tunables_ = tunables; }

protected:
    unsigned DownloadBaud() const { return downloadBaud_; }
    unsigned SecondBaud() const { return secondBaud_; }
    const gnssfw::SerialUpgradeTunables& Tunables() const { return tunables_; }

private:
    // The family's sub-directory when it and the firmware directory exist.
    bool PackageDirectory(std::string& directory);
    std::string FindPackage();

    std::atomic<int> curBuild_{0};
    std::atomic<int> pkgBuild_{0};
    const std::string directory_;
    const unsigned downloadBaud_;
    const unsigned secondBaud_;
    gnssfw::SerialUpgradeTunables tunables_;
};

// Calls the hardware reset callback when one is set.
void GnssHwReset();

// The maker's own boards: "/korvan", the maker's serial upgrade and version
// parser.
class CKorvanUpdater : public CGnssUpdater {
public:
    using CGnssUpdater::CGnssUpdater;
    std::string GetBinDir() override { return "/korvan"; }
    int uart_upgrade(const char* packagePath, int fd) override;
    int ParseBuildVersion(std::string version) override;
};

// Unicore boards: "/unicoremini", the Unicore serial upgrade and version
// parser.
class CUnicoreUpdater : public CGnssUpdater {
public:
    using CGnssUpdater::CGnssUpdater;
    std::string GetBinDir() override { return "/unicoremini"; }
    int uart_upgrade(const char* packagePath, int fd) override;
    int ParseBuildVersion(std::string version) override;
};

// Unicore mini boards: as Unicore, with the mini's serial upgrade.
class CUnicoreMiniUpdater : public CUnicoreUpdater {
public:
    using CUnicoreUpdater::CUnicoreUpdater;
    int uart_upgrade(const char* packagePath, int fd) override;
};
