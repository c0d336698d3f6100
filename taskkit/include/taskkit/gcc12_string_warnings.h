#pragma once

// gcc 12's optimiser reports the std::string and std::vector code it
// inlines from libstdc++ (operator+, insert, resize) as overlapping,
// oversized or out-of-bounds copies of sizes no container can have:
// -Wrestrict, -Wstringop-overflow, -Wstringop-overread and -Warray-bounds
// false positives of that release, which trade places when one of them is
// switched off. RX_GCC12_STRING_WARNINGS_OFF switches the four off up to
// the next RX_GCC12_STRING_WARNINGS_ON; put the pair around the one
// function that meets them. Other compilers and gcc releases keep every
// warning.

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define RX_GCC12_STRING_WARNINGS_OFF                                                                 \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")                  \
        _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")                                    \
            _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")                                \
                _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")
#define RX_GCC12_STRING_WARNINGS_ON _Pragma("GCC diagnostic pop")
#else
#define RX_GCC12_STRING_WARNINGS_OFF
#define RX_GCC12_STRING_WARNINGS_ON
#endif
