#pragma once

#include "radio/radio.h"

// The Harxon UHF module (radio model 1): 410-470 MHz, protocols TRANSEOT,
// TT450P, SOUTH, SATEL and TRIMMK3 at 4800, 9600 or 19200 bit/s on the air.
class CRadioHarxon : public CRadio {
public:
    static CRadioHarxon* GetInstance();

    void initFreqList() override;
    void initProtList() override;
    void initAirbaudList() override;

private:
    CRadioHarxon();
};
