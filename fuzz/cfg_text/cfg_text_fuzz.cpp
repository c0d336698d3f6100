// The rtk.conf text parser with any file content. What it reads must come
// back the same when written out and read again: the store's save and its
// next load agree on every item.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cfg_file_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const rx::config::ParsedCfg parsed = rx::config::ParseCfgText(text);
    const rx::config::ParsedCfg again = rx::config::ParseCfgText(rx::config::RenderCfgText(parsed.items));
    if (again.corrupt || again.items != parsed.items) {
        std::abort();
    }
    return 0;
}
