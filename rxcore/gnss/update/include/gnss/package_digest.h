#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace gnssfw {

enum class DigestVerdict {
    kMatch,     // every digest file beside the package matches it
    kMismatch,  // one does not, or cannot be read
    kAbsent,    // there is none
};

// Checks the open package against the digest files beside its path:
// "<name>.md5" for "<name><suffix>" (MD5) and "<path>.sha256" (SHA-256),
// each holding the hexadecimal digest as its first word (as md5sum and
// sha256sum write them). Reads the package from its start and leaves it
// rewound. Board packages end in ".pkg", micro-controller images in ".bin".
DigestVerdict VerifyPackageDigest(const std::string& packagePath, FILE* package, std::string_view suffix = ".pkg");

}  // namespace gnssfw
