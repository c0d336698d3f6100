// Checks web datagrams of any bytes against an expected message id. The
// first input byte picks the id (0 accepts any), the rest is the datagram.
// The verdict must agree with a plain reading of the header, and a payload
// length is only ever reported when the datagram holds all of it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "web/rtkmsg.h"

namespace {

constexpr uint32_t kIds[] = {0,
                             WEB_MSG_REQ_SVINFO,
                             WEB_MSG_SVINFO,
                             WEB_MSG_REQ_BTINFO,
                             WEB_MSG_BTINFO,
                             WEB_MSG_REQ_WIFIINFO,
                             WEB_MSG_WIFIINFO,
                             WEB_MSG_REQ_DEVINFO,
                             WEB_MSG_DEVINFO,
                             WEB_MSG_REQ_DEVCFG,
                             WEB_MSG_DEVCFG,
                             WEB_MSG_REQ_SRECDCFG,
                             WEB_MSG_SRECDCFG,
                             WEB_MSG_REQ_NTRIPCASTCFG,
                             WEB_MSG_NTRIPCASTCFG,
                             WEB_MSG_POWEROFF,
                             WEB_MSG_REBOOT,
                             WEB_MSG_RESET};

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

uint32_t WordAt(const uint8_t* data, size_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, data + offset, sizeof word);
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > 1 << 20) {
        return 0;
    }
    const uint32_t expectedId = kIds[data[0] % std::size(kIds)];
    const uint8_t* datagram = data + 1;
    const size_t length = size - 1;

    rtkmsg_hdr_t header{};
    const int result = rtkmsg_parse(datagram, static_cast<int>(length), expectedId, &header);

    const bool isMessage = length >= sizeof header && WordAt(datagram, 0) == WEB_MSG_MAGIC &&
                           (expectedId == 0 || WordAt(datagram, 4) == expectedId);
    if (!isMessage) {
        Check(result == RTKMSG_NOT_MESSAGE);
        return 0;
    }
    Check(std::memcmp(&header, datagram, sizeof header) == 0);
    const uint64_t announced = WordAt(datagram, 20);
    if (announced <= length - sizeof header) {
        Check(result >= 0 && static_cast<uint64_t>(result) == announced);
    } else {
        Check(result == RTKMSG_PAYLOAD_CUT);
    }
    return 0;
}
