#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "iobase/data_lines.h"
#include "iobase/msg.h"

class CRouter;

// Base of every stream parser. A channel owns at most one: it hands each
// block of received bytes to PutData and then takes the finished messages
// with GetMsg. The six frame handlers are the owner callbacks of the frame
// extractors; they do nothing here.
class CParser {
public:
    // A device type outside 1..16 is stored as 0; a size above 0 allocates a
    // zero-filled work buffer for subclasses.
    CParser(int devt, unsigned int size);
    virtual ~CParser() = default;
    CParser(const CParser&) = delete;
    CParser& operator=(const CParser&) = delete;

    // Consumes the bytes and queues zero or more finished messages.
    virtual int PutData(const char* data, int length) = 0;
    // Whether bytes of a line or frame not yet complete wait in the parser
    // (or the rest of a line cut as too long is being dropped): the next
    // bytes belong to it.
    virtual bool HoldsBytes() const { return false; }
    // What only the link's quiet can end: the channel tells the parser when
    // its link has gone quiet (LinkQuiet) while it waits.
    struct Wait {
        using Clock = std::chrono::steady_clock;
        // Where in the input the lead byte lies of a frame begun in the bytes
        // given and still short, which holds the bytes behind it.
        std::optional<uint64_t> frame;
        // Frames torn by a pause are kept for their rest, and lines found in
        // their bytes wait for it: until the link's next quiet, and at the
        // latest until `letGoAt`.
        bool rest = false;
        std::optional<Clock::time_point> letGoAt;
        bool Any() const { return frame.has_value() || rest; }
    };
    virtual Wait Waits() const { return {}; }
    // At `now` no byte has come for a while (or a frame still short has
    // waited too long however the link trickles), or a frame kept for its
    // rest is due to be let go: a frame still short may be no frame, and
    // what that finishes is queued.
    virtual void LinkQuiet(Wait::Clock::time_point /*now*/) {}
    // At `now` a frame kept for its rest is due to be let go while bytes
    // still come: what that finishes is queued.
    virtual void RestDue(Wait::Clock::time_point /*now*/) {}

    virtual void OnRtcm3Got(const char* /*frame*/, unsigned int /*length*/) {}
    virtual void OnRtcm2Got(const char* /*frame*/, unsigned int /*length*/) {}
    virtual void OnCmrGot(const char* /*frame*/, unsigned int /*length*/) {}
    virtual void OnGnssbGot(const char* /*frame*/, unsigned int /*length*/) {}
    virtual void OnNmeaGot(const char* /*frame*/, unsigned int /*length*/) {}
    virtual void OnUnicGot(const char* /*frame*/, unsigned int /*length*/) {}

    // The oldest queued message; empty when none is queued.
    std::shared_ptr<CMsg> GetMsg();
    // Clears both work-buffer positions and zero-fills the work buffer; the
    // queue is kept.
    void reset();
    // Stores a device type of 0..16 (others are ignored); returns the one in
    // force.
    int SetDevt(int devt);
    int Devt() const { return _devt; }
    void MsgRouter(CRouter* router) { _router = router; }
    CRouter* MsgRouter() const { return _router; }
    // The lines about what the parser makes of the bytes: its channel's
    // (CBaseIo::MsgParser hands them over before the parser is fed); a
    // parser of its own has its own.
    void SetDataLines(std::shared_ptr<CDataLines> lines);
    const std::shared_ptr<CDataLines>& DataLines() const { return _dataLines; }

protected:
    // Appends a finished message at the back of the queue, stamped (Stamp).
    void PushMsg(std::shared_ptr<CMsg> msg);
    // Gives a finished message the parser's lines and the decision of the
    // frame it was cut from, and starts the next frame.
    void Stamp(CMsg& msg);
    // Whether a line of its own, about no frame, may be logged.
    bool LinePasses() { return _dataLines->Admit(); }
    // The same for a line that shows what the peer sent: the text as it
    // may be shown, clipped when long.
    std::optional<std::string> PassLine(std::string_view text) { return _dataLines->Pass(text); }
    // Lines about the frame or text line being cut: the first decides for
    // every line the frame causes (its message carries the decision); each
    // costs its share of the budget.
    bool FrameLinePasses() { return _frame.PassesCharged(); }
    std::optional<std::string> FramePassLine(std::string_view text) { return _frame.Echo(text); }
    // A frame or line begins whose lines are not decided yet.
    void NewFrame() { _frame.Reset(); }

    std::vector<char> _workBuf;  // for subclasses; empty when the size was 0
    int _head = 0;               // work-buffer positions for subclasses
    int _tail = 0;
    std::atomic<int> _devt;  // destination stamped on the parser's messages

private:
    // Not owned; set by the channel's owner while the monitor thread parses.
    std::atomic<CRouter*> _router{nullptr};
    std::shared_ptr<CDataLines> _dataLines;
    CFrameLines _frame;  // the frame being cut; parsing thread only
    std::mutex _queueMutex;
    std::deque<std::shared_ptr<CMsg>> _queue;
};
