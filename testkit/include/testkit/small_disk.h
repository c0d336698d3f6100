#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace testkit {

// A disk of its own at a folder: a tmpfs of the given size mounted there in
// a mount namespace this process enters (as root, or as root of a user
// namespace of its own: then before the process starts a second thread),
// so that a test can make a file too large for the room left, as a full
// disk does. Unmounted when it goes; other processes never see it. Where the
// system refuses a namespace or the mount, Refusal() tells why (for
// testkit::SandboxRefused).
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    explicit operator bool() const { return refusal_.empty(); }
    const std::string& Refusal() const { return refusal_; }

    // Fills the disk with a file of its own until at most `left` bytes are
    // free.
    void FillLeaving(size_t left) const;

private:
    std::filesystem::path folder_;
    std::string refusal_;
};

}  // namespace testkit
