#include "iobase/msg.h"

#include "iobase/data_lines.h"
#include "taskkit/comm_func.h"

CMsg::CMsg(int dst, int src) : _dst(dst), _src(src), _birth(CCommFunc::getMonotonicMs()) {}

bool CMsg::LinePasses() const { return !_dataLines || _dataLines->Admit(); }

std::optional<std::string> CMsg::PassLine(std::string_view text) const {
    if (!_dataLines) {
        return std::string(text);
    }
    return _dataLines->Pass(text);
}
