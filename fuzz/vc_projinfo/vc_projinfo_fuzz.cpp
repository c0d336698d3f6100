// Feeds both project records' Parse any text. A record that parsed must
// print as text that parses again; from the second print on the text stays
// the same (the first may still move: a negative "imgnum" reads as a large
// u32, which cJSON's int value then holds at INT_MAX).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "fuzz_check.h"
#include "logging/logger_helper.h"
#include "project/proj_info.h"

namespace {

using fuzz::Require;

bool QuietLogs() {
    static logger_helper log("VC_LOG");
    return log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF) == 1;
}

template <class Record>
void CheckRecord(const std::string& text) {
    Record record;
    if (!record.Parse(text.c_str())) {
        return;
    }
    std::optional<std::string> printed = record.Serialize();
    for (int round = 0; round < 2; ++round) {
        Require(printed.has_value());
        Require(record.Parse(printed->c_str()));
        const std::optional<std::string> previous = std::exchange(printed, record.Serialize());
        Require(round == 0 || printed == previous);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = QuietLogs();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckRecord<vc::CProjInfo>(text);
    CheckRecord<vc::CProjManagerInfo>(text);
    return 0;
}
