/*
 * Compares a package with the digest files lying beside it. VerifyPackageDigest takes the
 * candidate names from DigestFilesBeside, skips those that do not exist, and for the others sets
 * the digest computed from the open stream against the first word of the file. Each digest file
 * found has to match, and the first that does not ends the check. The package is hashed through
 * the caller's own stream, which is back at its start after a match, ready for sending.
 */
#include "gnss/package_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "taskkit/comm_func.h"
#include "taskkit/regular_file.h"
#include "upgrade_log.h"

namespace gnssfw {

namespace {

// A digest file holds one line: the digest, blanks and the package's name.
constexpr size_t kDigestFileHead = 4096;

struct DigestFile {
    std::string path;
    const EVP_MD* (*algorithm)();
};

std::vector<DigestFile> DigestFilesBeside(const std::string& packagePath, std::string_view suffix) {
    std::vector<DigestFile> files;
    // With suffix ".pkg", "fw.pkg" gives "fw.md5", the suffix replaced, whereas the SHA-256 name
    // below is appended: "fw.pkg.sha256".
    if (!suffix.empty() && packagePath.ends_with(suffix)) {
        files.push_back({packagePath.substr(0, packagePath.size() - suffix.size()) + ".md5", EVP_md5});
    }
    files.push_back({packagePath + ".sha256", EVP_sha256});
    return files;
}

std::string Hex(const unsigned char* bytes, unsigned length) {
    // The extra byte leaves room for a terminator: a 32-byte digest gets 65 bytes here and is cut
    // back to the count the converter returns.
    std::string text(2 * length + 1, '\0');
    text.resize(static_cast<size_t>(CCommFunc::uint8ToHexStr(text.data(), bytes, static_cast<int>(length))));
    return text;
}

// The package's digest in lower-case hexadecimal; the package is rewound.
std::optional<std::string> DigestOf(FILE* package, const EVP_MD* algorithm) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
        return std::nullopt;
    }
    std::rewind(package);
    std::array<char, 65536> chunk{};
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), package)) > 0) {
        if (EVP_DigestUpdate(context.get(), chunk.data(), n) != 1) {
            return std::nullopt;
        }
    }
    // Taken before the rewind, which clears the stream's error flag; a read that broke off would
    // otherwise pass for the end of the file.
    const bool readError = std::ferror(package) != 0;
    std::rewind(package);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (readError || EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
        return std::nullopt;
    }
    return Hex(digest.data(), length);
}

// The first word of the digest file, lower-cased; empty when unreadable.
std::string ExpectedDigest(const std::string& path) {
    const aht::RegularFile file = aht::RegularFile::Open(path);
    std::istringstream text(file ? file.ReadHead(kDigestFileHead).value_or(std::string()) : std::string());
    std::string word;
    // Skips leading blanks and stops at the next one, so "AB12  fw.pkg" yields "AB12".
    text >> word;
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word;
}

}  // namespace

DigestVerdict VerifyPackageDigest(const std::string& packagePath, FILE* package, std::string_view suffix) {
    bool checked = false;
    for (const DigestFile& file : DigestFilesBeside(packagePath, suffix)) {
        std::error_code error;
        if (!std::filesystem::exists(file.path, error)) {
            continue;
        }
        const std::optional<std::string> actual = DigestOf(package, file.algorithm());
        const std::string expected = ExpectedDigest(file.path);
        // A digest file that exists but cannot be read gives an empty word and counts as a
        // mismatch, not as absent.
        if (!actual || expected.empty() || *actual != expected) {
            UPG_LOGE("package %s does not match its digest file %s", packagePath.c_str(), file.path.c_str());
            return DigestVerdict::kMismatch;
        }
        checked = true;
    }
    return checked ? DigestVerdict::kMatch : DigestVerdict::kAbsent;
}

}  // namespace gnssfw
