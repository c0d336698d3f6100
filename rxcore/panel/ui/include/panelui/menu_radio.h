#pragma once

#include <algorithm>
#include <vector>

// What the radio can do, as the menu shows and steps it: its frequency
// range, its channels' frequencies, its protocols and its air bauds.
struct MenuRadioInfo {
    double minFreq = 0;
    double maxFreq = 0;
    std::vector<double> freqs;
    std::vector<int> prots;
    std::vector<int> airBauds;

    bool HasRange() const { return minFreq > 0 && maxFreq > 0 && minFreq < maxFreq; }
    // The value limited to the range, when one is known.
    double Limit(double value) const { return HasRange() ? std::clamp(value, minFreq, maxFreq) : value; }
};
