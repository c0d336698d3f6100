/*
 * Answers the library's entry points with fixed or echoed results, and keeps the init count and
 * the latest calibration and IMU arguments in globals.
 */
#include "devutil/phg_lib.h"

// What the entries were last given, read back by the tests through dlsym.
extern "C" {
int PhgStubInitCalls = 0;
unsigned PhgStubCalibCount = 0;
double PhgStubCalibValues[3] = {};
int PhgStubLastImuCounter = -1;

int PhgLibInit(const PhgLibInitOptions*) {
    ++PhgStubInitCalls;
    return 7;
}

void PhgLibPostboxInit(void) {}

int PhgLibUpdateCfg(const DrCfg_tag*) { return 0; }

int PhgLibReset(void) { return 0; }

int PhgLibEnableVisualOdometer(int on) { return on; }

void PhgLibCalibStart(const double* values, unsigned count, PhgCalibProgressCB) {
    PhgStubCalibCount = count;
    // Copies three doubles whatever count says, so values must point to at least three.
    for (int i = 0; i < 3; ++i) {
        PhgStubCalibValues[i] = values[i];
    }
}

int PhgLibSetImu(const ImuRawData_tag* record) {
    PhgStubLastImuCounter = record->counter;
    return 0;
}
}
