#pragma once

#include "radio/radio.h"

// The Satel UHF modem (radio model 2) and its "SL" command set: 403-473 MHz,
// protocols TT450P, SATEL, TT450T and the PCC family at 9600 bit/s, the 8FSK
// and 16FSK protocols at 14400 bit/s.
class CRadioSatel : public CRadio {
public:
    static CRadioSatel* GetInstance();

    void initFreqList() override;
    void initProtList() override;
    void initAirbaudList() override;

private:
    CRadioSatel();
};
