#include "iobase/data_lines.h"

#include <utility>

namespace {

std::string Family(std::string_view channel) { return "Lines of what " + std::string(channel) + " sent"; }

}  // namespace

CDataLines::CDataLines(std::string channel, CLineBudget::Limits limits, Now now)
    : _now(std::move(now)), _budget(Family(channel), limits) {}

CDataLines::~CDataLines() { _budget.TellLeftOut(); }

void CDataLines::Name(std::string_view channel) { _budget.SetFamily(Family(channel)); }

bool CDataLines::Admit() { return _on && _budget.Admit(_now()); }

std::optional<std::string> CDataLines::Pass(std::string_view text) {
    if (!_on) {
        return std::nullopt;
    }
    return _budget.Pass(text, _now());
}
