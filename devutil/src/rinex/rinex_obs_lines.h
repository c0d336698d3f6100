#pragma once

#include <string_view>

#include "devutil/rinex_obs.h"
#include "rinex_format.h"

// Header lines the observation header, its rewrites and the stop-and-go
// records share.
namespace gnss::rinex {

void MarkerNameLine(Line& line, std::string_view name);
void MarkerNumberLine(Line& line, const rnx_t& rnx);
void ReceiverLine(Line& line, const rnx_t& rnx);
void AntennaLine(Line& line, const rnx_t& rnx, std::string_view antennaType);
void ApproxPositionLine(Line& line, const double (&pos)[3]);
void AntennaDeltaLine(Line& line, double height, double east, double north);
void IntervalLine(Line& line, double interval);
// TIME OF FIRST OBS or TIME OF LAST OBS of GPS week and seconds.
void ObsTimeLine(Line& line, int week, double seconds, std::string_view label);
void CommentLine(Line& line, std::string_view comment);

}  // namespace gnss::rinex
