#pragma once

#include "radio/radio.h"

// The Satel UHF modem (radio model 2) and its "SL" command set: 403-473 MHz,
// protocols TT450P, SATEL, TT450T and the PCC family at 9600 bit/s, the 8FSK
// and 16FSK protocols at 14400 bit/s. The mode is a flag only; replies are
// logged, and setters return 0 whatever the modem answered.
class CRadioSatel : public CRadio {
public:
    static CRadioSatel* GetInstance();

    // Waits 3 s, then empties the transmit queue.
    void SwInit() override;
    void SetCfgMode() override;
    void SetDataMode() override;
    int SetSerialBaud(int baud) override;
    // The first number of "<baud>,8,N,1"; 0 without a reply.
    int GetSerialBaud() override;
    // Transmit and receive frequency of the channel when it is above 0;
    // returns the channel.
    int SetChannel(int channel) override;
    int SetTxFreq(double mhz) override;
    double GetTxFreq() override;
    int SetRxFreq(double mhz) override;
    double GetRxFreq() override;
    int SetFreq(double mhz) override;
    // 1000 mW for level 2, 500 for 1, 100 for any other.
    int SetPower(int level) override;
    // Milliwatts; 0 without a reply.
    int GetPower() override;
    // The modem's compatibility code of the protocol (0, the Satel protocol
    // at 9600 bit/s, for an id it does not know); stores the id and the air
    // baud rate of the code sent.
    int SetProtocol(int id) override;
    std::string GetRevision() override;
    std::string GetSerial() override;
    bool CheckProtBaud(int protocol, int baud) override;
    void SetCallSign(bool on, const char* sign, unsigned interval) override;
    void initFreqList() override;
    void initProtList() override;
    void initAirbaudList() override;

private:
    CRadioSatel();
};
