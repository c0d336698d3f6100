/*
 * Supplies the text building that the command packers share: PackCommand turns its variable
 * arguments into a va_list for PackCommandV, while Compose and Print format into fixed buffers and
 * cut what does not fit.
 */
#include "gnss/gnss_cmd_packer.h"

#include <algorithm>
#include <cstdio>

#include "gnss/gnss_cmd_table.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

CGnssCmd CGnssCmdPacker::PackCommand(int id, int port, int retry, const char* format, ...) {
    va_list args;
    va_start(args, format);
    CGnssCmd cmd = PackCommandV(id, port, retry, format, args);
    va_end(args);
    return cmd;
}

const char* CGnssCmdPacker::GetDataFmtTag(int id) { return GnssCommonKeyword(id); }

const char* CGnssCmdPacker::GetPortTag(int port) { return GnssPortTag(port); }

int CGnssCmdPacker::checkRetry(int n) { return std::clamp(n, 0, kMaxRetry); }

const char* CGnssCmdPacker::PortText(int port) {
    const char* tag = GetPortTag(port);
    return tag == nullptr ? "" : tag;
}

// The arguments get only what the head leaves of kMaxText minus two characters, so an overlong
// command loses its end but still gets its line end. After a head of 10 characters, kMaxText - 12
// are left.
std::string CGnssCmdPacker::Compose(const std::string& head, const char* format, va_list args) {
    char buffer[kMaxText + 1];
    const size_t room = kMaxText - kLineEnd.size();  // characters left for head and arguments
    const size_t headLength = std::min(head.size(), room);
    std::copy_n(head.data(), headLength, buffer);
    std::vsnprintf(buffer + headLength, room - headLength + 1, format, args);
    std::string text(buffer);
    text += kLineEnd;
    return text;
}

std::string CGnssCmdPacker::Print(const char* format, ...) {
    char buffer[kMaxText + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}
