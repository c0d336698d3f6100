#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "gnss/gnss_cmd.h"
#include "gnss/gnss_rsp_parser.h"
#include "iobase/io_interface.h"
#include "taskkit/thread_safe_queue.h"

// How long a command waits for its answer. The defaults are the receiver's;
// tests shorten them.
struct GnssSendTunables {
    // Per try, from the write; on the steady clock, so a step of the system
    // clock neither ends nor stretches it.
    std::chrono::milliseconds answerWindow{3000};
    // The longest single wait for an answer: the window and the stop flag
    // are looked at least this often.
    std::chrono::milliseconds waitSlice{500};
    // Timed write of one try.
    std::chrono::microseconds writeTimeout{1000000};
};

// What a command set needs of a sender: write a packed command and wait for
// the board's answer to exactly that command, and ask for the firmware
// version.
class CGnssCmdSendInterface {
public:
    virtual ~CGnssCmdSendInterface() = default;
    // On the channel bound at construction; false (or empty) without one.
    virtual bool SendCommand(const CGnssCmd& cmd, bool reset) = 0;
    virtual std::string GetFwVer() = 0;
    // True once the board answered the command (whatever the answer), when
    // every try went unanswered but the last write succeeded, or when the
    // stop flag ended the wait; false for a null channel, a negative retry
    // count or a failed last write. `reset` closes and reopens the channel
    // after the 9th unanswered try.
    virtual bool SendCommand(CIoInterface* io, const CGnssCmd& cmd, bool reset) = 0;
    // The board's "#VERSIONA" line without its CR LF; empty when none came.
    virtual std::string GetFwVer(CIoInterface* io) = 0;
    // Set: pending and future waits end at once.
    virtual void SetSendStop(bool stop) = 0;
};

// The command sender. The sending thread writes and waits; the board's
// answer texts are handed in from the channel-reading thread through
// SendRspMsg, queued, and parsed by the sending thread with the family's
// answer parser. The two threads share only the queue and the stop flag;
// SendRspMsg never waits for anything but the queue.
//
// Without an answer parser (families whose answers cannot be matched) a
// good write counts as sent at once.
class CGnssCmdSender : public CGnssCmdSendInterface {
public:
    explicit CGnssCmdSender(std::unique_ptr<CGnssRspParser> parser, GnssSendTunables tunables = {});
    CGnssCmdSender(std::unique_ptr<CGnssRspParser> parser, const std::shared_ptr<CIoInterface>& io,
                   GnssSendTunables tunables = {});
    ~CGnssCmdSender() override;

    bool SendCommand(const CGnssCmd& cmd, bool reset) override;
    std::string GetFwVer() override;
    bool SendCommand(CIoInterface* io, const CGnssCmd& cmd, bool reset) override;
    std::string GetFwVer(CIoInterface* io) override;
    void SetSendStop(bool stop) override;

    // One answer text from the board (any thread).
    virtual void SendRspMsg(const char* text, unsigned len);

protected:
    // The bytes that carry a command text on the channel: the text itself.
    virtual void PackCmd(const std::string& text, std::string& out);

private:
    enum class WaitEnd { kAnswered, kStopped, kTimedOut };

    // Flushes the channel's input and writes with the write time-out; logs
    // "write error" when nothing was written.
    bool WriteTry(CIoInterface* io, const std::string& bytes);
    // Takes answers off the queue until `takes` accepts one, the stop flag
    // is set or the answer window since now has passed.
    WaitEnd AwaitAnswer(const std::function<bool(const std::string&)>& takes);

    std::unique_ptr<CGnssRspParser> parser_;
    aht::thread_safe_queue<std::string> answers_{"", 0};
    std::atomic<bool> stop_{false};
    std::shared_ptr<CIoInterface> io_;
    const GnssSendTunables tunables_;
};

// The sender of the board device: the answer parser of the configured
// board's family, and every command wrapped in the maker's frame with
// message id 998, as the IMU micro-controller link that carries commands to
// the board wants them (the board's answers come back as message 999).
class CGnssCmdSenderImp : public CGnssCmdSender {
public:
    static constexpr unsigned short kCommandMsgId = 998;
    static constexpr unsigned short kAnswerMsgId = 999;

    explicit CGnssCmdSenderImp(int board, GnssSendTunables tunables = {});

protected:
    void PackCmd(const std::string& text, std::string& out) override;
};
