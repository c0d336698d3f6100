#pragma once

#include <cstdint>

// Constants and records shared by the IO library and the receiver controller:
// device types (message sources and destinations), command ids, the data
// types of CDataMsg, and the controller's record of the base station read
// from the RTCM 3 correction stream.

// Device types and message sources. Every message a channel or stream parser
// builds carries one as its destination; the controller queues it for that
// type's worker.
enum eDevType_tag {
    DEVT_COMM = 0,
    DEVT_GNSS = 1,
    DEVT_RADIO = 2,
    DEVT_MODEM = 3,
    DEVT_IMU = 4,
    DEVT_TILT = 5,
    DEVT_EBUB = 6,
    DEVT_DISP = 7,
    DEVT_BTN = 8,
    DEVT_WEB = 9,
    DEVT_NET = 10,
    DEVT_EXUART = 11,
    DEVT_BLUE = 12,
    DEVT_WIFI = 13,
    DEVT_AUDIO = 14,
    DEVT_CAMERA = 15,
    DEVT_DISK = 16,
};

// Command ids of Cmd_t records.
enum CmdIdT {
    CMD_WEB = 2,
    CMD_BT = 3,
    CMD_WIFI = 4,
    CMD_BTN = 5,
    CMD_UI = 6,
    CMD_NET = 7,
    CMD_TEXT = 8,  // sub id 0: one command line from a field-book stream
    CMD_SYS = 9,
    CMD_AUDIO = 10,
    CMD_GNSS_WRITE = 11,  // sub id 1: a "TOP"/"BOTTOM" line for the GNSS board
    CMD_CELL = 12,
    CMD_RADIO = 13,
    CMD_DISK = 14,
};

// Data types of CDataMsg (its _dataType member).
enum DataTypeT {
    DATA_TYPE_RAW = 0,  // bytes read by a channel without stream parser
    DATA_TYPE_RTCM2 = 1,
    DATA_TYPE_RTCM3 = 2,
    DATA_TYPE_CMR = 4,
    DATA_TYPE_TILT_STAT = 5,
    DATA_TYPE_FUSION = 6,
    DATA_TYPE_BUBBLE_ANGLE = 7,
    DATA_TYPE_BUBBLE_ACC = 8,
    DATA_TYPE_BUBBLE_CALIB = 9,
    DATA_TYPE_BASEINFO = 10,  // a text line holding "basebub" or "baseinfo"
    DATA_TYPE_MCU_ACC = 11,
    DATA_TYPE_MCU_GNSS_RSP = 12,
    DATA_TYPE_MCU_VERSION = 13,
    DATA_TYPE_IMU_RAW = 15,
    DATA_TYPE_GNSS_RAW = 16,
    DATA_TYPE_MCU_MSG = 17,
    DATA_TYPE_CAMERA_STAT = 55,
};

// Coordinate transformation of the base station (RTCM 3 messages 1021, 1023
// and 1025), in the order the coordinate-system reports read it.
struct RtcmTransParam_tag {
    uint8_t gridValid;        // 1 after a 1023 with a horizontal or vertical grid
    uint32_t validFlags;      // bit 0 Helmert, bit 1 grid settled, bit 2 projection
    char targetName[32];      // 1021 target system name, NUL-terminated
    int32_t latResidual[16];  // 1023 raw residuals, 0.00003 arc-second
    int32_t lonResidual[16];  // 1023 raw residuals, 0.00003 arc-second
    int32_t hgtResidual[16];  // 1023 raw residuals, 0.001 m
    double semiMajorAxis;     // target ellipsoid, m
    double invFlattening;     // target ellipsoid
    double projOriginLat;     // 1025 latitude of natural origin, degrees
    double projOriginLon;     // 1025 longitude of natural origin, degrees
    double falseEasting;      // m
    double falseNorthing;     // m
    double scaleFactor;       // at natural origin
    double dX, dY, dZ;        // Helmert translation, m
    double R1, R2, R3;        // Helmert rotation, arc-seconds
    double dS;                // Helmert scale correction, ppm
    double gridReserve;       // kept 0
    double gridOriginLat;     // degrees
    double gridOriginLon;     // degrees
    double gridSpacingLat;    // degrees
    double gridSpacingLon;    // degrees
    double meanLatOffset;     // degrees
    double meanLonOffset;     // degrees
    double meanHgtOffset;     // m
    uint8_t heightIndicator;  // 1021 DF151
};

// The base station as read from the RTCM 3 stream (1006, 1033 and the
// transformation messages).
struct Rtcm_tag {
    uint32_t staId;          // 1006 reference station id
    char antDescriptor[32];  // 1033 antenna descriptor, NUL-terminated
    float antPco[3];         // L1 phase-centre offset north, east, up, m
    float antHeight;         // 1006 antenna height, m
    double refPos[3];        // 1006 ECEF X, Y, Z of the reference point, m
    RtcmTransParam_tag trans;
};

// NMEA output periods in seconds, one per sentence, as the controller keeps
// them for the GNSS board's output and for the field-book output; the board
// command sets turn them into output period codes.
struct nmeacfg_tag {
    double gga;
    double gsa;
    double gsv;
    double gst;
    double gll;
    double rmc;
    double vtg;
    double zda;
};
