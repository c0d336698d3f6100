/*
 * Holds the state of a stream parser: a work buffer, a type number checked against a range, and a
 * queue of finished messages guarded by a mutex. PushMsg() stamps a message with its frame's lines
 * before queueing it, and GetMsg() takes the oldest one, or null when none waits.
 */
#include "iobase/parser.h"

#include <algorithm>
#include <utility>

#include "iobase/rtk_types.h"

namespace {

bool IsDevt(int devt, int lowest) { return devt >= lowest && devt <= DEVT_DISK; }

}  // namespace

CParser::CParser(int devt, unsigned int size)
    : _workBuf(size, '\0'),
      _devt(IsDevt(devt, DEVT_GNSS) ? devt : 0),
      _dataLines(std::make_shared<CDataLines>("a parser")),
      _frame(_dataLines) {}

void CParser::SetDataLines(std::shared_ptr<CDataLines> lines) {
    _dataLines = std::move(lines);
    // _frame was built on the previous lines object and must follow the new one.
    _frame = CFrameLines(_dataLines);
}

std::shared_ptr<CMsg> CParser::GetMsg() {
    const std::lock_guard lock(_queueMutex);
    if (_queue.empty()) {
        return nullptr;
    }
    std::shared_ptr<CMsg> msg = std::move(_queue.front());
    _queue.pop_front();
    return msg;
}

// Clears the work buffer and its positions; messages already queued stay.
void CParser::reset() {
    _head = 0;
    _tail = 0;
    std::fill(_workBuf.begin(), _workBuf.end(), '\0');
}

int CParser::SetDevt(int devt) {
    if (IsDevt(devt, DEVT_COMM)) {
        _devt = devt;
    }
    return _devt;
}

void CParser::Stamp(CMsg& msg) {
    msg.SetFrameLines(_frame);
    _frame.Reset();
}

void CParser::PushMsg(std::shared_ptr<CMsg> msg) {
    Stamp(*msg);
    const std::lock_guard lock(_queueMutex);
    _queue.push_back(std::move(msg));
}
