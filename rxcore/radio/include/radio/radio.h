#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "iobase/base_io.h"
#include "iobase/data_msg.h"
#include "radio/paced_output.h"
#include "radio/tx_dump_file.h"

class CRouter;

// Waits of the drivers; the defaults are what the modems need. Tests shorten
// them. The 1 s time-outs of a command exchange are not among them.
struct RadioTimings {
    std::chrono::milliseconds cfgSettle{2000};      // Harxon: after the mode line went to configuration
    std::chrono::milliseconds dataSettle{200};      // Harxon: after it went to data
    std::chrono::milliseconds miniSettle{500};      // Harxon mini: after either switch
    std::chrono::milliseconds miniDrain{1500};      // Harxon mini: waiting for stale bytes on entering configuration
    std::chrono::milliseconds swInit{3000};         // Alinco and Satel: before emptying the queue
    std::chrono::milliseconds escapePause{50};      // Alinco: around each escape command
    std::chrono::milliseconds linkPause{200};       // Alinco: after each link setting
    std::chrono::milliseconds maxMessageAge{5000};  // queued corrections older than this at a tick are dropped
};

// The UHF radio modem on the radio's serial port, one driver class per
// vendor (each a process-wide singleton, see CRadioFactory). The base owns
// the serial channel, drives the modem's GPIO lines (445 power, 471 mode: 0
// configuration, 1 data), keeps the class-wide channel, protocol and air baud
// lists with the user frequency files, records traffic dumps and paces
// correction output (CPacedOutput).
//
// The virtual operations keep the order the drivers override them in. An
// operation a driver does not provide logs "Method [%s] not implemented." and
// returns -1, 0, 0.0 or an empty text.
//
// Locks: _iolock guards the channel and every exchange with the modem; the
// pacing's own queue lock guards the queue and pacing state; no operation
// holds both.
class CRadio {
public:
    static constexpr int kPowerLine = 445;
    static constexpr int kModeLine = 471;

    virtual int HwInit();
    virtual int HwDown();
    virtual int HwReset();
    // Empties the transmit queue and clears the transmit status.
    virtual void SwInit();
    virtual bool IsOpen();
    virtual void Open();
    virtual void Close();
    virtual void Reset();
    virtual double MinFreq();
    virtual double MaxFreq();
    // Base: takes 0, 1 and 255 and returns them; keeps the role otherwise
    // and returns it.
    virtual int SetRxTx(int role);
    virtual int GetRxTx();
    virtual void SetCfgMode();
    virtual void SetDataMode();
    // Takes ownership; the channel held so far is closed and deleted.
    virtual void SetDataIo(CBaseIo* io);
    virtual int Recv(char* buffer, int length);
    // Direct write outside the pacing: 0 outside data mode or while
    // transmission is stopped, -1 for bad arguments or no open channel.
    virtual int Send(const char* data, int length);
    virtual int SendDataMsg(std::shared_ptr<CDataMsg>& msg);
    virtual int SetAirBaud(int baud);
    virtual int GetAirBaud();
    virtual int SetSerialBaud(int baud);
    virtual int GetSerialBaud();
    virtual int SetChannel(int channel);
    virtual int GetChannel();
    virtual int SetTxFreq(double mhz);
    virtual double GetTxFreq();
    virtual int SetRxFreq(double mhz);
    virtual double GetRxFreq();
    virtual int SetFreq(double mhz);
    virtual int SetPower(int level);
    virtual int GetPower();
    virtual int SetProtocol(int id);
    virtual int SetFEC(int on);
    virtual int SetCompat(int value);
    virtual int GetProtocol();
    virtual std::string GetRevision();
    virtual std::string GetSerial();
    // Copy the first min(n, size) entries; 0 for a null array, n < 1 or an
    // empty list.
    virtual int GetFreqList(double* out, int n);
    virtual int GetProtList(int* out, int n);
    virtual int GetAirbaudList(int* out, int n);
    virtual int GetNumChans();
    virtual int GetNumProts();
    virtual int GetNumAirbauds();
    // The first channel within 0.0001 MHz; -1 outside the modem's range or
    // when none matches.
    virtual int GetChanByFreq(double mhz);
    // 0.0 for an index outside the list.
    virtual double GetFreqByChan(int channel);
    // Replaces the channel list by the in-range values; the count kept, 0
    // (list kept) for a null array or n < 1.
    virtual int UpdateFreqList(double* values, int n);
    // Rewrite radiofreq.conf / radiodefault.conf with the in-range values
    // and rebuild the channel list; n, or -1 (the list as it was) when the
    // file cannot be written.
    virtual int UserAddFreqList(double* values, int n);
    virtual int UserAddDefaultFreq(double* values, int n);
    virtual bool CheckProtBaud(int protocol, int baud);
    // Switches the traffic dumps (RADIORX_ by the channel, RADIOTX_ by the
    // radio) as the role says; the name is not used.
    virtual int LogDump(bool on, std::string name);
    virtual void SetDataInfo(int fmt, int level);
    virtual int StartTransmit();
    virtual int StopTransmit();
    virtual void SetCallSign(bool on, const char* sign, unsigned interval);
    virtual int SetActBandWidth(int level);
    // Sustained air throughput in bytes per second.
    virtual int MaxSpeed();
    virtual ~CRadio();
    virtual void initFreqList();
    virtual void initProtList();
    virtual void initAirbaudList();
    virtual int dataTimerStart();
    virtual int dataTimerStop();
    virtual int dataTimerExpireProc();
    // True while the timer's next expiry is set.
    virtual bool dataTimerDisarmed();
    virtual int NewDataTimerExpireProc();

    CRadio(const CRadio&) = delete;
    CRadio& operator=(const CRadio&) = delete;

    int GetTxStat() const { return _txstat; }
    void ResetTxStat() { _txstat = 0; }
    // Empties the transmit queue and ends an overband state; 0.
    int ResetTx();
    void SetMsgRouter(CRouter* router) { _router = router; }
    int IsPowered() const { return _powered; }

    void SetTimings(const RadioTimings& timings);
    PacingState GetPacingState() const { return _pacer.State(); }

protected:
    CRadio();

    // The channel list from radiodefault.conf (else the driver's built-in
    // table), then radiofreq.conf, then one 0.0 channel.
    void AssembleFreqList(std::span<const double> builtIn);
    // Log "Method [%s] not implemented."; the second returns the value given.
    static void LogNotImplemented(const char* operation);
    template <class T>
    static T NotImplemented(const char* operation, T value) {
        LogNotImplemented(operation);
        return value;
    }
    // A modem command formatted into the 128-byte command buffer: at most 127
    // characters.
    static std::string Command(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // One command exchange with the modem: under the channel lock, write the
    // command (1 s time-out), wait `pause`, read one reply of up to 127 bytes
    // (1 s time-out). The reply up to its first NUL; nothing when the channel
    // is missing or closed or the modem did not answer. Commands and replies
    // are logged as "Radio<---: %s" and "Radio--->: %s".
    std::optional<std::string> Exchange(std::string_view command,
                                        std::chrono::milliseconds pause = std::chrono::milliseconds(0));
    // The same with _iolock already held and the channel open.
    std::optional<std::string> ExchangeLocked(std::string_view command, std::chrono::milliseconds pause);
    // A setter's reply: "OK" anywhere in it.
    static bool Accepted(const std::optional<std::string>& reply) {
        return reply && reply->find("OK") != std::string::npos;
    }
    // A call sign fit to go into a modem command: 1-16 characters of
    // A-Z, a-z, 0-9, "/" and "-". Any other sign is logged and refused, so
    // no line end can smuggle a command in.
    static bool CallSignAllowed(const char* sign);
    // The Harxon modules' call sign: "\r\nMORSE <sign>\r\n" then
    // "\r\nINTERV <n>\r\n" (1 for 0), or "\r\nMORSE \r\n" without a sign,
    // which clears it. Replies are only logged.
    void SendMorseCallSign(bool on, const char* sign, unsigned interval, std::chrono::milliseconds pause);
    // Ends every timer step; a driver that can be destroyed calls it first
    // in its destructor.
    void StopTimerSteps() { _pacer.Detach(); }
    // Needs _iolock.
    bool ChannelOpenLocked() const { return _io && _io->IsOpen(); }

    const RadioTimings& Timings() const { return _timings; }

    static std::vector<double> _freqlist;
    static std::vector<int> _protlist;
    static std::vector<int> _airbaudlist;

    CRouter* _router = nullptr;
    std::atomic<int> _cfgmode{-1};  // -1 unknown, 1 configuration, 0 data
    int _rxtx = 0;                  // 0 none, 1 receive, 2 transmit, 255 both
    std::atomic<int> _txstat{0};    // 1 the queue overflowed or overband began; -1 (earlier step) queue empty
    int _airbaud = 0;
    int _protocol = -1;
    std::atomic<int> _powered{0};
    bool _dumpon = false;
    double _maxfreq = 0.0;
    double _minfreq = 0.0;
    std::mutex _iolock;
    std::unique_ptr<CBaseIo> _io;

private:
    std::vector<double> ReadFreqFile(const char* systemPath);
    int WriteFreqFile(const char* systemPath, const double* values, int n);
    bool InRange(double mhz) { return mhz >= MinFreq() && mhz <= MaxFreq(); }
    // The paced step's write: through the open channel, then into the dump.
    bool WritePaced(const char* data, int length);
    // At each timer expiry: the paced step, while the channel is open.
    void OnTimerExpiry();

    static MsmDropRecords _dropRecords;

    CTxDumpFile _txdump;
    RadioTimings _timings;
    CPacedOutput _pacer;
};

// Bound to the radio's pacing timer.
void radioTxTimerProc(sigval value);
