/*
 * Turns one typed line into the data bytes of a record and accepts it only if the checksum typed
 * with it matches. The line is split into words and checked against the fixed command, the next
 * words are copied to their fields in the order of kFields, and the last word is compared with the
 * checksum of the result. A refusal can come after some fields have been filled, so the record
 * counts only when kRecord is returned.
 */
#include "sysinfo_input.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace snwriter {

namespace {

struct FieldRule {
    std::size_t offset;
    std::size_t width;
    const char* tooLong;  // the refusal of a longer value
};

// The identity fields in input order.
constexpr FieldRule kFields[] = {
    {offsetof(SysInfo_tag, serialNo), sizeof SysInfo_tag::serialNo, "SerialNo invlaid"},
    {offsetof(SysInfo_tag, partNo), sizeof SysInfo_tag::partNo, "PartNo invalid"},
    {offsetof(SysInfo_tag, wifiMac), sizeof SysInfo_tag::wifiMac, "wifi mac invalid"},
    {offsetof(SysInfo_tag, btMac), sizeof SysInfo_tag::btMac, "bluetooth mac invalid"},
    {offsetof(SysInfo_tag, imei1), sizeof SysInfo_tag::imei1, "imei1 invalid"},
    {offsetof(SysInfo_tag, imei2), sizeof SysInfo_tag::imei2, "imei2 invalid"},
    {offsetof(SysInfo_tag, gnssCardNo), sizeof SysInfo_tag::gnssCardNo, "GNSSCard-SEQ invalid"},
    {offsetof(SysInfo_tag, hwVersion), sizeof SysInfo_tag::hwVersion, "Hardware Ver invalid"},
};

constexpr const char* kCommand[] = {"mmc", "para-set", "3"};
constexpr std::size_t kFieldsStart = std::size(kCommand);
// 3 command words + 8 fields + 1 checksum = 12.
constexpr std::size_t kWordCount = kFieldsStart + std::size(kFields) + 1;

std::vector<std::string> SplitWords(std::string_view line) {
    std::istringstream stream{std::string(line)};
    std::vector<std::string> words;
    // Runs of whitespace count as one separator, so a word is never empty and a value cannot
    // contain a space; a blank field has to be given as "none".
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

bool IsCommandLine(const std::vector<std::string>& words) {
    // The count is checked first, so the indexing here and in ParseSysInfoLine stays within the
    // list.
    if (words.size() != kWordCount) {
        return false;
    }
    for (std::size_t i = 0; i < kFieldsStart; ++i) {
        if (words[i] != kCommand[i]) {
            return false;
        }
    }
    return true;
}

InputResult Refuse(const std::string& reason) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    return InputResult::kRefused;
}

}  // namespace

InputResult ParseSysInfoLine(std::string_view line, SysInfo_tag& record) {
    // The whole line must match: "exit" followed by a space is treated as a command and refused.
    if (line == "exit" || line == "skip") {
        return InputResult::kQuit;
    }
    const std::vector<std::string> words = SplitWords(line);
    if (!IsCommandLine(words)) {
        return Refuse("Invalid input");
    }
    auto* bytes = reinterpret_cast<char*>(&record);
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        const FieldRule& field = kFields[i];
        const std::string& value = words[kFieldsStart + i];
        if (value.size() > field.width) {
            return Refuse(field.tooLong);
        }
        // Cleared first, so that a shorter value is followed by zeros and no old bytes enter the
        // checksum.
        std::memset(bytes + field.offset, 0, field.width);
        if (value != "none") {
            std::memcpy(bytes + field.offset, value.data(), value.size());
        }
    }
    unsigned long given = 0;
    try {
        given = std::stoul(words.back());
    } catch (const std::invalid_argument& e) {
        return Refuse(std::string("sysinfo crc - Invalid argument: ") + e.what());
    } catch (const std::out_of_range& e) {
        return Refuse(std::string("sysinfo crc - Out of range: ") + e.what());
    }
    const auto input = static_cast<std::uint32_t>(given);
    const std::uint32_t computed = devinfo::SysInfoDataChecksum(record);
    // %d shows both as signed, so 0xFFFFFFFF appears as -1; the comparison below is unsigned.
    std::printf("system info crc: input=%d, calc=%d\n", static_cast<int>(input), static_cast<int>(computed));
    if (input != computed) {
        return Refuse("system info crc check fail!!!");
    }
    return InputResult::kRecord;
}

}  // namespace snwriter
