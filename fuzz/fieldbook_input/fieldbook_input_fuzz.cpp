// What a field-book client sends before anything else looks at it: the
// login code and the framed-command test of a read. The first byte splits
// the input into a code and a base text; the parse must agree with a plain
// reading of "1 to 10 digits, at most 4294967295", and a code must match
// its own base text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fieldbook/hb_client.h"
#include "fieldbook/login_code.h"
#include "logging/logger_helper.h"

namespace {

using fuzz::Require;

bool PlainlyACode(std::string_view text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    return std::stoull(std::string(text)) <= 0xFFFFFFFFull;
}

bool QuietLogs() {
    static logger_helper log(RTK_LOG_NAME);
    return log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = QuietLogs();
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = std::min<size_t>(data[0], input.size());
    const std::string_view code = input.substr(0, split);
    const std::string_view base = input.substr(split);

    const auto parsed = hb_login::ParseLoginCode(code);
    Require(parsed.has_value() == PlainlyACode(code));
    if (parsed) {
        Require(*parsed == std::stoull(std::string(code)));
    }
    const std::string own = std::to_string(hb_login::LoginCode(base, code));
    Require(hb_login::LoginCodeMatches(own, base, code) == !base.empty());
    hb_login::LoginCodeMatches(code, base, {});

    CHbClient::IsFramedCommand(input.data(), static_cast<int>(input.size()));
    return 0;
}
