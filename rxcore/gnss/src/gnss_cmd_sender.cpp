/*
 * Sends one command at a time to a receiver and waits for the matching answer. SendCommand and
 * GetFwVer pack the text, empty the answer queue, then write and wait in a loop of tries. Answers
 * come in from outside through SendRspMsg, which fills the queue that AwaitAnswer drains.
 * SendCommand lets the parser match answers to the command, while GetFwVer searches the raw text
 * itself. SetSendStop ends a wait early.
 */
#include "gnss/gnss_cmd_sender.h"

#include <algorithm>

#include "devutil/korvan_msg_helper.h"
#include "gnss/gnss_board.h"
#include "gnss/gnss_helper.h"
#include "logging/logger_helper.h"
#include "taskkit/comm_func.h"

namespace {

constexpr int kVersionTries = 2;
constexpr std::string_view kVersionLog = "#VERSIONA";
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

CGnssCmdSender::CGnssCmdSender(std::unique_ptr<CGnssRspParser> parser, GnssSendTunables tunables)
    : parser_(std::move(parser)), tunables_(tunables) {}

CGnssCmdSender::CGnssCmdSender(std::unique_ptr<CGnssRspParser> parser, const std::shared_ptr<CIoInterface>& io,
                               GnssSendTunables tunables)
    : parser_(std::move(parser)), io_(io), tunables_(tunables) {}

CGnssCmdSender::~CGnssCmdSender() = default;

bool CGnssCmdSender::SendCommand(const CGnssCmd& cmd, bool reset) { return io_ && SendCommand(io_.get(), cmd, reset); }

std::string CGnssCmdSender::GetFwVer() { return io_ ? GetFwVer(io_.get()) : std::string(); }

void CGnssCmdSender::SetSendStop(bool stop) { stop_ = stop; }

void CGnssCmdSender::SendRspMsg(const char* text, unsigned len) {
    answers_.push(text == nullptr ? std::string() : std::string(text, len));
}

void CGnssCmdSender::PackCmd(const std::string& text, std::string& out) { out = text; }

bool CGnssCmdSender::SendCommand(CIoInterface* io, const CGnssCmd& cmd, bool reset) {
    if (io == nullptr) {
        RTK_LOGE("fail: io is null");
        return false;
    }
    std::string bytes;
    PackCmd(cmd.text, bytes);
    answers_.clear();
    // The parser files an answer under the command text in it, trimmed of the same characters, so
    // the key comes from cmd.text and not from the packed bytes.
    std::string key = cmd.text;
    CCommFunc::trim(key, {' ', '\r', '\n'});
    if (cmd.retry < 0) {
        return false;
    }
    bool written = false;
    std::map<std::string, OemCmdRet_t> results;
    const auto answered = [&](const std::string& answer) {
        if (cmd.log) {
            RTK_LOGD("LogResp<---: %s", answer.c_str());
        }
        parser_->parseRets(answer.data(), static_cast<int>(answer.size()), results);
        if (!results.contains(key)) {
            return false;
        }
        if (cmd.log) {
            RTK_LOGD("<----logRsp find");
        }
        return true;
    };
    // A retry count of 2 gives three tries; 0 still gives one.
    for (int n = 1; n <= cmd.retry + 1; ++n) {
        if (cmd.log && n == 1) {
            RTK_LOGD("LogCmd--->: %s", cmd.text.c_str());
        } else if (cmd.log) {
            RTK_LOGD("Retry[%d]--->: %s", n - 1, cmd.text.c_str());
        }
        written = WriteTry(io, bytes);
        if (!written) {
            continue;
        }
        // Without a parser no answer can be recognised, so the first successful write completes
        // the command.
        if (!parser_) {
            return true;
        }
        results.clear();
        // A stop ends the command just as an answer does; only a timeout leads to another try.
        if (AwaitAnswer(answered) != WaitEnd::kTimedOut) {
            return true;
        }
        // With reset set, the port is reopened after unanswered tries 9, 19, 29 and so on, which
        // takes a retry count of at least 8.
        if (reset && n % 10 == 9) {
            io->Close();
            io->Open();
            RTK_LOGD("Reset IO--->: %d", n);
        }
    }
    // Reached when the tries are used up: true here means that the last write went through, not
    // that an answer came.
    return written;
}

std::string CGnssCmdSender::GetFwVer(CIoInterface* io) {
    if (io == nullptr) {
        RTK_LOGE("fail: io is null");
        return {};
    }
    const std::string command = "LOG VERSIONA\r\n";
    std::string bytes;
    PackCmd(command, bytes);
    answers_.clear();
    RTK_LOGD("LogCmd--->: %s", command.c_str());
    std::string version;
    bool started = false;
    // The line may arrive in pieces: collecting starts at #VERSIONA, later pieces are appended,
    // and the first line end completes the text and is cut off with all that follows it.
    const auto complete = [&](const std::string& answer) {
        if (!started) {
            const size_t at = answer.find(kVersionLog);
            if (at == std::string::npos) {
                return false;
            }
            started = true;
            version = answer.substr(at);
        } else {
            version += answer;
        }
        const size_t end = version.find(kLineEnd);
        if (end == std::string::npos) {
            return false;
        }
        version.resize(end);
        RTK_LOGD("find version responce");
        return true;
    };
    for (int n = 1; n <= kVersionTries; ++n) {
        if (n > 1) {
            RTK_LOGD("Retry[%d]--->: %s", n - 1, command.c_str());
        }
        if (!WriteTry(io, bytes)) {
            continue;
        }
        switch (AwaitAnswer(complete)) {
            case WaitEnd::kAnswered:
                return version;
            case WaitEnd::kStopped:
                return {};
            case WaitEnd::kTimedOut:
                break;
        }
    }
    return {};
}

bool CGnssCmdSender::WriteTry(CIoInterface* io, const std::string& bytes) {
    io->Flush(1);
    const int written = io->TimedWrite(bytes.data(), static_cast<int>(bytes.size()),
                                       static_cast<unsigned long>(tunables_.writeTimeout.count()));
    if (written <= 0) {
        RTK_LOGE("write error");
        return false;
    }
    return true;
}

CGnssCmdSender::WaitEnd CGnssCmdSender::AwaitAnswer(const std::function<bool(const std::string&)>& takes) {
    // The deadline is set once for the whole wait, so answers that takes() rejects do not extend
    // it.
    const auto end = std::chrono::steady_clock::now() + tunables_.answerWindow;
    while (true) {
        if (stop_) {
            return WaitEnd::kStopped;
        }
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return WaitEnd::kTimedOut;
        }
        // Waiting in slices lets the loop look at stop_ in between. With 30 ms left and a slice of
        // 100 ms, it waits only the 30 ms.
        const std::optional<std::string> answer =
            answers_.wait_and_pop_for(std::min<std::chrono::steady_clock::duration>(left, tunables_.waitSlice));
        if (answer && takes(*answer)) {
            return WaitEnd::kAnswered;
        }
    }
}

// Trimble and NovAtel boards get a null parser from the helper, so their commands finish on the
// write alone.
CGnssCmdSenderImp::CGnssCmdSenderImp(int board, GnssSendTunables tunables)
    : CGnssCmdSender(CGnssHelper::CreateGnssRspParserPtr(TransBoadType(board)), tunables) {}

void CGnssCmdSenderImp::PackCmd(const std::string& text, std::string& out) {
    CKorvanMsgHelper::Pack(text.data(), static_cast<unsigned>(text.size()), kCommandMsgId, out);
}
