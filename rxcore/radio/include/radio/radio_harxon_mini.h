#pragma once

#include "radio/radio.h"

// The Harxon mini UHF module (radio models 4 and 5): 410-470 MHz, numbered
// module registers and a channel programming command; besides the Harxon
// protocols TRANSEOT 4FSK (13) and LoRa (14).
class CRadioHarxonM : public CRadio {
public:
    static CRadioHarxonM* GetInstance();

    void initFreqList() override;
    void initProtList() override;
    void initAirbaudList() override;

private:
    CRadioHarxonM();

    int _chan = 0;         // the module's channel slot
    double _rxfreq = 0.0;  // last receive frequency the module accepted
    double _txfreq = 0.0;  // last transmit frequency the module accepted
};
