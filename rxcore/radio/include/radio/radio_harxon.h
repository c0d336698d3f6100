#pragma once

#include "radio/radio.h"

// The Harxon UHF module (radio model 1): 410-470 MHz, protocols TRANSEOT,
// TT450P, SOUTH, SATEL and TRIMMK3 at 4800, 9600 or 19200 bit/s on the air.
// Each setting is one text command framed by CR LF, answered only while the
// mode line holds the module in configuration mode; setters look for "OK" in
// the reply, getters parse it.
class CRadioHarxon : public CRadio {
public:
    static CRadioHarxon* GetInstance();

    // 1 RXONLY, 2 TXONLY, 255 DUPLEX, stored before the command; 0 on "OK",
    // else the role. Any other role sends nothing and returns the one held.
    int SetRxTx(int role) override;
    // Mode line to configuration, then 2 s for the module to settle.
    void SetCfgMode() override;
    // Mode line to data, then 200 ms.
    void SetDataMode() override;
    // Stores the rate only when the module accepted it.
    int SetAirBaud(int baud) override;
    int SetSerialBaud(int baud) override;
    int GetSerialBaud() override;
    // Transmit and receive frequency of the channel; nothing for a channel
    // whose frequency is not above 0. Returns the channel in every case.
    int SetChannel(int channel) override;
    int SetTxFreq(double mhz) override;
    double GetTxFreq() override;
    int SetRxFreq(double mhz) override;
    double GetRxFreq() override;
    int SetFreq(double mhz) override;
    // L for 0 and below, M for 1, H for 2 and above.
    int SetPower(int level) override;
    int GetPower() override;
    // Only 0, 1, 3, 4 and 5; the id is stored before the command.
    int SetProtocol(int id) override;
    std::string GetRevision() override;
    std::string GetSerial() override;
    bool CheckProtBaud(int protocol, int baud) override;
    void SetCallSign(bool on, const char* sign, unsigned interval) override;
    int MaxSpeed() override;
    void initFreqList() override;
    void initProtList() override;
    void initAirbaudList() override;

private:
    CRadioHarxon();

    // A command exchange with the 20 ms the module needs before it answers.
    std::optional<std::string> Ask(const std::string& command);
};
