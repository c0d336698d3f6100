#pragma once

#include <string>
#include <string_view>

// Path arguments of the file commands, resolved inside the internal storage
// "/oem" and nowhere else: a ".." component, a path that is neither "/oem"
// nor below "/oem/", and one that passes a symbolic link are refused, so no
// client text can reach a file outside the storage.
namespace storage_path {

inline constexpr std::string_view kRoot = "/oem";

enum class Outcome {
    kInside,        // every component exists, none is a link
    kNotSupported,  // outside the storage, through "..", or through a link
    kMissing,       // a component does not exist (or is not a directory)
};

struct Resolved {
    Outcome outcome = Outcome::kNotSupported;
    // "/oem" or "/oem/" and the components below it ("." and empty ones dropped).
    std::string logical;
    // The components below "/oem" joined by "/"; empty for the root itself.
    std::string relative;

    // The path in the file system (the sandbox root prefixed when set).
    std::string FsPath() const;
};

// The argument without its trailing slashes and white space.
std::string Trim(std::string_view field);

// A trimmed argument, taken relative to "/oem" when it does not begin with
// "/", checked component by component in the file system.
Resolved Resolve(std::string_view trimmed);

// Deletes a resolved file or tree (the directory itself included) through
// descriptors opened below the storage root, never following a link; adds
// the allocated bytes removed to `freed`. 0, or -1 when the entry cannot be
// reached or examined or the walk had to stop.
int Delete(const Resolved& path, unsigned long& freed);

}  // namespace storage_path
