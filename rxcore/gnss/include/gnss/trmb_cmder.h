#pragma once

#include "gnss/direct_cmder.h"

// The command set of Trimble boards: binary application-file packets
// (STX, status 0, type 0x64, length, data, byte-sum checksum, ETX) written
// straight to the channel. Each packet's data opens with the file control
// bytes 00 00 00 03 00 01 and a flag byte (1: back to the factory settings
// before this record applies; the first packet of a mode sets it), then
// one record. Doubles go out big-endian.
class CTrmbCmder : public CDirectCmder {
public:
    using CDirectCmder::CDirectCmder;

    // Static, the reference location, outputs 3, 6, 18, 4 on port 1.
    int SetBaseMode(CBaseIo* io, const GnssBaseModeParam& param) override;
    int UpdateFixPos(CBaseIo* io, double lat, double lon, double height) override;
    // Kinematic, outputs 6, 18, 4 on port 1.
    int SetRoverMode(CBaseIo* io) override;
    // Logged only: nothing is sent.
    int SetIdleMode(CBaseIo* io) override;

    // The packet builders: 0 once the packet is written (the write's result
    // is not looked at), -1 (logged) without channel or with a port above
    // 3 or an output message type the board does not take (1, 2, 3, 4, 6,
    // 12, 18, 38, 40, 44, 127).
    int ConfigStaticMode(CBaseIo* io, bool isStatic, int flag);
    int ConfigComPort(CBaseIo* io, int port, int baud, int value, int flag);
    int SetOutputMsg(CBaseIo* io, int port, int type, int flag);
    // Degrees and metres; the angles go out in radians.
    int SetRefLocation(CBaseIo* io, double lat, double lon, double height, int flag);

    // The board's code of a baud rate: 1200 10, 2400 1, 4800 2, 9600 3,
    // 19200 4, 57600 6, 115200 7, 230000 11, 460000 12, any other 5.
    static int getTrimbleBaud(int baud);
};
