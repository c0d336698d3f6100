#pragma once

namespace rx::config {

// The versions the program reports when the system image carries no version
// files.
inline constexpr const char* kBuiltInSwVersion = "v1.0.8-alpha.912e1c.20251021";
inline constexpr const char* kBuiltInSysSwVersion = "KorvanMx77UpdPack_20251021_v1.0.8-alpha.912e1c.bin";

}  // namespace rx::config
