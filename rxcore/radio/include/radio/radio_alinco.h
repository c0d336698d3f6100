#pragma once

#include "radio/radio.h"

// The Alinco UHF data module (radio model 3): 30 fixed channels from
// 351.2 MHz in 6.25 kHz steps, 4FSK (protocol 7) at 4800 bit/s on the air,
// serial rate fixed at 115200 bit/s. Modes are switched in-band by the escape
// "\r\n++++\r\n", which toggles the module and is answered "@00" (now in
// configuration mode) or "@02" (now in data mode); settings are "LINK" and
// "MODEM" commands answered "@00" when accepted.
class CRadioAlinco : public CRadio {
public:
    static CRadioAlinco* GetInstance();

    // Waits 3 s, then empties the transmit queue.
    void SwInit() override;
    // 1 -> link protocol 12, 2 -> 13, stored before the command; 0 on "@00",
    // else the role. Any other role sends nothing and returns the one held.
    int SetRxTx(int role) override;
    // One escape, a second when the first took the module the wrong way.
    void SetCfgMode() override;
    void SetDataMode() override;
    // The rate is fixed: 0, with a warning for any rate but 115200.
    int SetSerialBaud(int baud) override;
    int GetSerialBaud() override;
    // Channels 0-29 (the module's 1-30); -1 outside or without "@00".
    int SetChannel(int channel) override;
    // The module's channel - 1; 0 without a reply.
    int GetChannel() override;
    // Frequencies are the channel table's: warnings, nothing sent.
    int SetTxFreq(double mhz) override;
    double GetTxFreq() override;
    int SetRxFreq(double mhz) override;
    double GetRxFreq() override;
    int SetFreq(double mhz) override;
    // 2 -> 27, 1 -> 23, any other level -> 20; 0 whatever the reply.
    int SetPower(int level) override;
    // The level of the module's value: 27 -> 2, 23 -> 1, else 0.
    int GetPower() override;
    // 4FSK only: the three link settings it needs; 0 for any id.
    int SetProtocol(int id) override;
    std::string GetRevision() override;
    bool CheckProtBaud(int protocol, int baud) override;
    // 400 bytes/s whatever the air baud rate.
    int MaxSpeed() override;
    void initFreqList() override;
    void initProtList() override;
    void initAirbaudList() override;

private:
    CRadioAlinco();

    // Sends escapes until the module reports the mode wanted (at most two)
    // and sets _cfgmode from the replies.
    void Escape(bool toConfiguration);
};
