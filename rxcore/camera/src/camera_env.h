#pragma once

// The camera environment settings: whole decimal integers; an unset variable,
// or one that is not a whole decimal number, gives the default (the latter
// with a warning).

namespace camera {

int EnvInt(const char* name, int fallback);

}  // namespace camera
