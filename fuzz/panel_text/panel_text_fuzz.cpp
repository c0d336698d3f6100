// Feeds the front panel's text helpers arbitrary bytes: UTF-8 counts, the
// 8x16 font and the four character-set conversions. Counts must stay within
// their bounds, and a conversion must never move past the buffers it was
// given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "iobase/cutil.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

using Converter = int (*)(char**, size_t*, char**, size_t*);

void CheckConversion(Converter convert, const std::string& text, size_t room) {
    std::string input = text;
    std::vector<char> output(room + 1, '\x5A');
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = room;
    convert(&in, &inLeft, &out, &outLeft);
    Check(in >= input.data() && in + inLeft == input.data() + input.size());
    Check(out >= output.data() && out + outLeft == output.data() + room);
    Check(output[room] == '\x5A');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int len = static_cast<int>(size);
    const int chars = CUtil::CountUtf8Chars(text.data(), len);
    Check(chars >= 0 && chars <= len);
    for (int wide = -1; wide <= 3; ++wide) {
        const int width = CUtil::CountUtf8Width(text.data(), len, wide);
        Check(width >= chars && width <= 2 * len);
    }
    for (char c : text) {
        unsigned char rows[16];
        Check(CUtil::GetAsciiFontBuffer(c, rows, sizeof rows) == 16);
    }
    const size_t room = size > 0 ? data[0] % 64 : 0;
    for (Converter convert : {CUtil::Utf8ToGB2312, CUtil::GB2312ToUtf8, CUtil::Utf8ToUnicode, CUtil::UnicodeToUtf8}) {
        CheckConversion(convert, text, room);
    }
    return 0;
}
