#pragma once

#include "radio/radio.h"

// The Harxon mini UHF module (radio models 4 and 5): 410-470 MHz, set through
// numbered module registers ("ATS<n>=<v>") and a channel programming command
// that carries both frequencies of a channel slot; besides the Harxon
// protocols TRANSEOT 4FSK (13) and LoRa (14). Answers only in configuration
// mode; setters look for "OK" in the reply.
class CRadioHarxonM : public CRadio {
public:
    static CRadioHarxonM* GetInstance();

    // Register 300: 2 (transmit) -> 1, 1 (receive) -> 2, 255 (both) -> 0;
    // the role is stored before the command. 0 on "OK", else the role. Any
    // other role sends nothing and returns the one held.
    int SetRxTx(int role) override;
    // Mode line to configuration, stale bytes drained, then 500 ms.
    void SetCfgMode() override;
    void SetDataMode() override;
    // Register 103 (rates outside its table as 0); stored on "OK".
    int SetAirBaud(int baud) override;
    // Register 102 (rates outside its table as 0).
    int SetSerialBaud(int baud) override;
    int GetSerialBaud() override;
    // The channel's frequency into slot `channel` (when above 0), then the
    // slot selected for transmit and receive. Returns the channel.
    int SetChannel(int channel) override;
    // The frequency cut to five decimals, sent with the stored other one of
    // the slot; stored on "OK".
    int SetTxFreq(double mhz) override;
    double GetTxFreq() override;
    int SetRxFreq(double mhz) override;
    double GetRxFreq() override;
    int SetFreq(double mhz) override;
    // Register 108: L for levels 1 and below, H above.
    int SetPower(int level) override;
    int GetPower() override;
    // Transparent mode for 0 and 13, then register 186; -1 for an id not in
    // the module's table.
    int SetProtocol(int id) override;
    int SetFEC(int on) override;
    int SetCompat(int value) override;
    std::string GetRevision() override;
    std::string GetSerial() override;
    bool CheckProtBaud(int protocol, int baud) override;
    void SetCallSign(bool on, const char* sign, unsigned interval) override;
    int MaxSpeed() override;
    void initFreqList() override;
    void initProtList() override;
    void initAirbaudList() override;

    // Slot selection (registers 131, 132) and transparent mode (register
    // 127, ids 0 and 13 only).
    int SetTxChan(int channel);
    int SetRxChan(int channel);
    int SetTranspMod(int id);

private:
    CRadioHarxonM();

    int SetRegister(int reg, int value);
    int ProgramChannel(double txMhz, double rxMhz);

    int _chan = 0;         // the module's channel slot
    double _rxfreq = 0.0;  // last receive frequency the module accepted
    double _txfreq = 0.0;  // last transmit frequency the module accepted
};
