#include "logging/line_budget.h"

#include <algorithm>
#include <utility>

#include "logging/logger_helper.h"

CLineBudget::CLineBudget(std::string family, Limits limits, std::string logger)
    : _family(std::move(family)),
      _limits(limits),
      _logger(std::move(logger)),
      _lines(limits.burst),
      _refilled(Clock::now()) {}

bool CLineBudget::Admit(Clock::time_point now) {
    unsigned long long leftOut = 0;
    {
        const std::lock_guard lock(_mutex);
        if (now > _refilled) {
            const double seconds = std::chrono::duration<double>(now - _refilled).count();
            _lines = std::min<double>(_limits.burst, _lines + seconds * _limits.perSecond);
            _refilled = now;
        }
        if (_lines < 1) {
            ++_leftOut;
            return false;
        }
        _lines -= 1;
        leftOut = std::exchange(_leftOut, 0);
    }
    if (leftOut > 0) {
        RX_LOG(_logger, logger_helper::OUT_WARN, "%s: %llu lines left out", _family.c_str(), leftOut);
    }
    return true;
}

std::string CLineBudget::Clip(std::string_view text) const {
    if (text.size() <= _limits.lineMax) {
        return std::string(text);
    }
    return std::string(text.substr(0, _limits.lineMax)) + "... (" + std::to_string(text.size()) + " in all)";
}

std::optional<std::string> CLineBudget::Pass(std::string_view text, Clock::time_point now) {
    if (!Admit(now)) {
        return std::nullopt;
    }
    return Clip(text);
}
