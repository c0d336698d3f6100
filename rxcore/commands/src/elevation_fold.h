#pragma once

// An elevation cut-off brought into -1..90: negative is the board's default
// (-1), above 90 folds back over the zenith.
inline int FoldCutoff(int degrees) {
    if (degrees < 0) {
        return -1;
    }
    if (degrees > 90) {
        degrees %= 180;
        if (degrees > 90) {
            degrees = 180 - degrees;
        }
    }
    return degrees;
}
