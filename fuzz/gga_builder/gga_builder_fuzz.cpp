// The GGA builder with any position, time and figures (NaN, infinities and
// huge values included) into a buffer of any size: it never writes past the
// buffer, and a sentence it returns is whole, NUL-terminated and ends in
// CR LF.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "iobase/cutil.h"

namespace {

using fuzz::Require;

// The next double of the input, 0 when it is used up.
double Next(const uint8_t*& data, size_t& size) {
    double value = 0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const int room = data[0] + 1;
    const int quality = static_cast<int8_t>(data[1]);
    const int satellites = static_cast<int8_t>(data[2]);
    data += 3;
    size -= 3;
    const double tow = Next(data, size);
    const double pos[3] = {Next(data, size), Next(data, size), Next(data, size)};
    const double hdop = Next(data, size);
    const double age = Next(data, size);

    std::vector<unsigned char> buffer(static_cast<size_t>(room));  // exactly the room, on the heap
    const int length = CUtil::GenNmeaGGA(buffer.data(), room, tow, quality, pos, satellites, hdop, age);
    if (length >= 0) {
        Require(length < room && buffer[static_cast<size_t>(length)] == '\0');
        Require(length >= 2 && buffer[0] == '$' && buffer[length - 2] == '\r' && buffer[length - 1] == '\n');
    }
    return 0;
}
