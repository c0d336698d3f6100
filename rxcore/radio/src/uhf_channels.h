#pragma once

#include <array>

// The built-in channel table of the Harxon, Harxon mini and Satel modems
// (MHz), used when radiodefault.conf gives no channel.
inline constexpr std::array<double, 10> kUhfBuiltInChannels = {457.55, 458.05, 458.55, 459.05, 459.55,
                                                               460.55, 461.55, 462.55, 463.55, 464.55};
