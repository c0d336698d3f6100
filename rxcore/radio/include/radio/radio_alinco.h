#pragma once

#include "radio/radio.h"

// The Alinco UHF data module (radio model 3): 30 fixed channels from
// 351.2 MHz in 6.25 kHz steps, 4FSK (protocol 7) at 4800 bit/s on the air,
// serial rate fixed at 115200 bit/s; modes switched in-band.
class CRadioAlinco : public CRadio {
public:
    static CRadioAlinco* GetInstance();

    void initFreqList() override;
    void initProtList() override;
    void initAirbaudList() override;

private:
    CRadioAlinco();
};
