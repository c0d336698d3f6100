#pragma once

#include "radio/radio.h"

// Maps the configured radio model to the process-wide driver of its vendor.
class CRadioFactory {
public:
    CRadioFactory() = delete;

    // 1 Harxon, 2 Satel, 3 Alinco, 4 and 5 Harxon mini; null for any other
    // model. Drivers are created on first use and never destroyed.
    static CRadio* GetRadio(int model);
};
