#pragma once

// The controller's view of the LEDs: receiver states in, LED patterns out.
// Every operation returns 0, or -1 when there is no LED driver.
class CLedInterface {
public:
    virtual int SetMode(int /*mode*/) { return 0; }
    virtual int GnssUpdStart() = 0;
    virtual int GnssUpdStop() = 0;
    virtual int AppStart() = 0;
    virtual int AppStop() = 0;
    virtual int SetAllLedsOn() = 0;
    virtual int SetAllLedsOff() = 0;
    virtual int UpdateBat(unsigned percent) = 0;
    virtual int UpdateSat(unsigned satellites) = 0;
    virtual int UpdateDiffData(unsigned received) = 0;
    virtual int UpdateRtkStat(int quality) = 0;
    virtual int UpdateTilt(int state) = 0;
    virtual int UpdateBtStat(int connected) = 0;
    virtual int UpdateSRecd(int recording) = 0;
    virtual int ImuUpdStart() { return 0; }
    virtual int ImuUpdStop() { return 0; }
    virtual ~CLedInterface() = default;
};
