#pragma once

// What a static recording is started with, read from the stored settings.

#include <string>

class CRtkCfg;

struct StaticStartArgs {
    int formats = 0;           // raw and RINEX format bits
    long durationSeconds = 0;  // RECORD_TIME minutes * 60
    double antennaHeight = 0;  // m, to the phase centre unless measured to the reference point
    double interval = 0;       // s
    int receiverCode = 0;      // the recorder's receiver type
    std::string stationId;     // STATION_ID, or the device id when empty
    int antennaRef = 0;        // ANT_POSREF
};

// The recorder's receiver type code of a board type.
int StaticReceiverCode(int board);
// The antenna height recorded for a measured height of a measurement type
// (0 slant, 1 to the phase centre, 2 vertical) and a position reference
// (2: the antenna reference point).
double StaticAntennaHeight(int heightType, int positionRef, double measured);
StaticStartArgs ReadStaticStartArgs(CRtkCfg& cfg, int board, const std::string& deviceId);
