// Feeds the WAVE parser of the voice prompts arbitrary bytes: the data it
// keeps must come from the input, at most 2 MiB of it.
#include <cstdint>
#include <cstdlib>

#include "panelui/wave_file.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMemoryByteReader reader({data, size});
    const CWaveFile wave(reader, "fuzz");
    const auto kept = static_cast<size_t>(wave.DataSize());
    Check(wave.DataSize() >= 0 && kept <= CWaveFile::kMaxDataBytes && kept <= size);
    Check((wave.GetData() != nullptr) == (kept > 0));
    // Every kept byte is read, so the sanitizers see any overrun.
    volatile char sink = 0;
    for (size_t i = 0; i < kept; ++i) {
        sink = static_cast<char>(sink ^ wave.GetData()[i]);
    }
    return 0;
}
