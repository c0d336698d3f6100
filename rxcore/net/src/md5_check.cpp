#include "net/md5_check.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>

#include "logging/logger_helper.h"
#include "taskkit/regular_file.h"

namespace {

constexpr size_t kDigestHexSize = 32;
constexpr size_t kChunkSize = 64 * 1024;
constexpr size_t kMd5FileHead = 256;

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Both files lie where others may write (a USB disk, /tmp): neither is read
// through a link or as anything but a regular file.
aht::RegularFile OpenForReading(const std::string& path) { return aht::RegularFile::Open(path, O_RDONLY | O_NOFOLLOW); }

// The package's digest as lower-case hex; nothing when it cannot be read.
std::optional<std::string> Md5Of(const std::string& path) {
    const aht::RegularFile file = OpenForReading(path);
    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!file || !context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        return std::nullopt;
    }
    std::array<char, kChunkSize> chunk;
    ssize_t count;
    while ((count = read(file.fd(), chunk.data(), chunk.size())) > 0) {
        if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<size_t>(count)) != 1) {
            return std::nullopt;
        }
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int size = 0;
    if (count < 0 || EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) {
        return std::nullopt;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

// The checksum that begins the MD5 file, lower-cased; nothing when the file
// does not begin with 32 hex digits followed by a blank or its end.
std::optional<std::string> ChecksumIn(const std::string& path) {
    const aht::RegularFile file = OpenForReading(path);
    const std::optional<std::string> head = file ? file.ReadHead(kMd5FileHead) : std::nullopt;
    if (!head || head->size() < kDigestHexSize) {
        return std::nullopt;
    }
    const std::string_view text = *head;
    std::string checksum;
    for (const char c : text.substr(0, kDigestHexSize)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        checksum += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (text.size() > kDigestHexSize && !std::isspace(static_cast<unsigned char>(text[kDigestHexSize]))) {
        return std::nullopt;
    }
    return checksum;
}

}  // namespace

bool VerifyMd5(const std::string& package, const std::string& md5File) {
    const std::optional<std::string> expected = ChecksumIn(md5File);
    if (!expected) {
        RTK_LOGE("md5 check: no checksum in %s", md5File.c_str());
        return false;
    }
    const std::optional<std::string> actual = Md5Of(package);
    if (!actual) {
        RTK_LOGE("md5 check: cannot read %s", package.c_str());
        return false;
    }
    if (*actual != *expected) {
        RTK_LOGE("md5 check failed: %s is %s, expected %s", package.c_str(), actual->c_str(), expected->c_str());
        return false;
    }
    RTK_LOGI("md5 check passed: %s", package.c_str());
    return true;
}
