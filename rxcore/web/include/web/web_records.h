#pragma once

// Records the receiver and the web application exchange: through the shared
// memory block (position, satellites) and as datagram payloads (device
// information and settings). Native byte order, fixed sizes; text fields are
// NUL-padded and not necessarily terminated when full; reserved bytes are 0.
// The layouts are checked below, field by field.

#include <cstddef>
#include <cstdint>

// The latest position, as the controller's NMEA and best-position handlers
// fill it.
struct posinfo_tag {
    int32_t fresh;  // 1 when a handler stored a value; each refresh adds 1 while positive
    uint8_t reserved1[4];
    uint32_t svTracked;  // satellites tracked (best-position log)
    uint32_t svUsed;     // satellites in the solution
    uint32_t date;       // ddmmyy (RMC) or day*10000 + month*100 + yyyy (ZDA)
    uint32_t gpsWeek;
    int32_t gpsTowMs;
    uint8_t reserved2[4];
    float diffAge;  // s
    float solAge;   // s
    float latSd;    // m
    float lonSd;    // m
    float hgtSd;    // m
    uint8_t reserved3[4];
    double utcTime;    // hhmmss.ss
    double latitude;   // degrees, south negative
    double longitude;  // degrees, west negative
    double height;     // m
    double hdop;
    double vdop;
    double pdop;
    double speedKnots;
    double heading;  // degrees
};

// One tracked signal of a satellite, from the compressed range log.
struct SvSignal_t {
    uint32_t trackStatus;  // channel tracking status as received
    float lockTime;        // s
    float doppler;         // Hz
    float cn0;             // dB-Hz
    float psrStdCode;      // pseudorange standard-deviation code
    float adrStdCode;      // carrier-phase standard-deviation code
    double psr;            // m
    double adr;            // carrier phase, cycles
};

// One satellite of a constellation section (GPS, Galileo, BeiDou, QZSS).
struct SvEntry_t {
    uint32_t id;
    uint8_t reserved1[12];
    double elevation;
    double azimuth;
    double trueDoppler;
    double apparentDoppler;
    SvSignal_t signal[3];
};

// One GLONASS satellite.
struct GloSvEntry_t {
    uint16_t slot;    // 1..32
    int16_t channel;  // frequency channel -7..+6 (low 16 bits of the satellite word)
    uint8_t reserved1[12];
    double elevation;
    double azimuth;
    double trueDoppler;
    double apparentDoppler;
    SvSignal_t signal[2];  // L1, L2
};

// Satellites in view of one constellation: the count of the last log, one
// age byte per slot (1 when in the latest log) and the slot entries.
template <int Slots, class Entry>
struct SvSection_t {
    int32_t count;
    uint8_t age[Slots];
    Entry sat[Slots];
};

// Satellites in view per constellation.
struct svinfo_tag {
    SvSection_t<32, SvEntry_t> gps;     // slot = PRN - 1
    SvSection_t<32, GloSvEntry_t> glo;  // slot = id - 38 (38..61) or id - 1 (1..32)
    SvSection_t<38, SvEntry_t> gal;     // slot = PRN - 1
    SvSection_t<64, SvEntry_t> bds;     // slot = PRN - 1
    SvSection_t<10, SvEntry_t> qzss;    // slot = PRN - 193 (193..202) or PRN - 1 (1..10)
};

// Device information, filled once at start-up.
struct devinfo_tag {
    uint32_t model;  // 0 Basic, 1 Advanced, 2 Ultimate
    uint32_t gnssBoard;
    uint32_t modemModule;
    uint32_t radioModule;
    uint32_t imuModule;
    char product[32];
    char partNumber[16];
    char serialNumber[16];
    char softwareVersion[32];
    char hardwareVersion[32];
    char gnssVersion[32];  // the GNSS board's firmware, from its version log
    uint8_t reserved[64];
};

// Wi-Fi settings.
struct wificfg_tag {
    uint32_t mode;  // 0 off, 1 station, 2 access point
    uint32_t auth;  // 1 with password, 0 open
    uint32_t dhcp;  // station address by DHCP
    char ssid[32];
    char password[16];
    char address[16];
    char netmask[16];
    char broadcast[16];
    uint8_t reserved[52];
};

// Static raw-data recording settings and state.
struct srecdcfg_tag {
    int32_t mode;  // 0 Off, 1 Auto, 2 Manual
    int32_t rinexFormat;
    int32_t nativeFormat;
    int32_t antennaHeightType;  // 0 Slant, 1 Vertical, 2 Pole
    int32_t elevationMask;      // answer only
    uint32_t duration;
    int64_t recordedBytes;    // answer only
    int64_t recordedSeconds;  // answer only
    float antennaHeight;      // m
    float rate;
    char stationId[32];
};

// The receiver's own NTRIP caster.
struct ntripcastcfg_tag {
    uint32_t open;  // 1 on; in an answer 1 while the caster listens
    uint32_t port;
    char mountPoint[32];
    char user[32];
    char password[32];
};

// Correction link part of devcfg_tag for a radio link (link 1).
struct DevcfgRadio_t {
    uint32_t radioModule;  // answer only
    uint32_t protocol;
    uint32_t airBaud;
    uint32_t channel;  // 255 selects `frequency`
    uint8_t reserved1[4];
    uint32_t power;  // base only
    uint32_t callSignOn;
    uint32_t fec;
    char callSign[16];
    double frequency;     // MHz
    double minFrequency;  // MHz, answer only
    double maxFrequency;  // MHz, answer only
};

// Correction link part of devcfg_tag for network links (2, 3 and 5).
struct DevcfgNet_t {
    uint32_t port;  // low 16 bits
    char address[128];
    char mountPoint[32];  // NTRIP (link 3) only
    uint8_t reserved[68];
};

// Correction link part of devcfg_tag for the serial output (link 4).
struct DevcfgSerial_t {
    uint32_t baud;
    uint32_t speed;
};

// Work mode and correction link; the part from offset 40 is read according
// to `link`.
struct devcfg_tag {
    uint32_t workMode;  // 1 base, 2 rover
    uint32_t link;      // 1 radio, 2 maker network, 3 NTRIP, 4 serial output, 5 TCP
    uint32_t format;    // base only
    uint32_t baseFix;   // base only
    double refLatitude;
    double refLongitude;
    double refHeight;
    union {
        DevcfgRadio_t radio;
        DevcfgNet_t net;
        DevcfgSerial_t serial;
    };
};

// Bluetooth settings: kept all zero, no field is used.
struct btconfig_tag {
    uint8_t reserved[52];
};

// Ethernet settings: kept all zero, never sent.
struct enetcfg_tag {
    uint8_t reserved[84];
};

static_assert(sizeof(posinfo_tag) == 128);
static_assert(offsetof(posinfo_tag, svTracked) == 8 && offsetof(posinfo_tag, date) == 16);
static_assert(offsetof(posinfo_tag, gpsWeek) == 20 && offsetof(posinfo_tag, gpsTowMs) == 24);
static_assert(offsetof(posinfo_tag, diffAge) == 32 && offsetof(posinfo_tag, hgtSd) == 48);
static_assert(offsetof(posinfo_tag, utcTime) == 56 && offsetof(posinfo_tag, latitude) == 64);
static_assert(offsetof(posinfo_tag, hdop) == 88 && offsetof(posinfo_tag, pdop) == 104);
static_assert(offsetof(posinfo_tag, speedKnots) == 112 && offsetof(posinfo_tag, heading) == 120);

static_assert(sizeof(SvSignal_t) == 40 && offsetof(SvSignal_t, psr) == 24 && offsetof(SvSignal_t, adr) == 32);
static_assert(sizeof(SvEntry_t) == 168 && offsetof(SvEntry_t, elevation) == 16);
static_assert(offsetof(SvEntry_t, apparentDoppler) == 40 && offsetof(SvEntry_t, signal) == 48);
static_assert(sizeof(GloSvEntry_t) == 128 && offsetof(GloSvEntry_t, channel) == 2);
static_assert(offsetof(GloSvEntry_t, elevation) == 16 && offsetof(GloSvEntry_t, apparentDoppler) == 40);
static_assert(offsetof(GloSvEntry_t, signal) == 48);
static_assert(sizeof(svinfo_tag) == 28504);
static_assert(offsetof(svinfo_tag, gps.age) == 4 && offsetof(svinfo_tag, gps.sat) == 40);
static_assert(offsetof(svinfo_tag, glo) == 5416 && offsetof(svinfo_tag, glo.age) == 5420);
static_assert(offsetof(svinfo_tag, glo.sat) == 5456);
static_assert(offsetof(svinfo_tag, gal) == 9552 && offsetof(svinfo_tag, gal.age) == 9556);
static_assert(offsetof(svinfo_tag, gal.sat) == 9600);
static_assert(offsetof(svinfo_tag, bds) == 15984 && offsetof(svinfo_tag, bds.age) == 15988);
static_assert(offsetof(svinfo_tag, bds.sat) == 16056);
static_assert(offsetof(svinfo_tag, qzss) == 26808 && offsetof(svinfo_tag, qzss.age) == 26812);
static_assert(offsetof(svinfo_tag, qzss.sat) == 26824);

static_assert(sizeof(devinfo_tag) == 244);
static_assert(offsetof(devinfo_tag, product) == 20 && offsetof(devinfo_tag, partNumber) == 52);
static_assert(offsetof(devinfo_tag, serialNumber) == 68 && offsetof(devinfo_tag, softwareVersion) == 84);
static_assert(offsetof(devinfo_tag, hardwareVersion) == 116 && offsetof(devinfo_tag, gnssVersion) == 148);
static_assert(offsetof(devinfo_tag, reserved) == 180);

static_assert(sizeof(wificfg_tag) == 160);
static_assert(offsetof(wificfg_tag, ssid) == 12 && offsetof(wificfg_tag, password) == 44);
static_assert(offsetof(wificfg_tag, address) == 60 && offsetof(wificfg_tag, netmask) == 76);
static_assert(offsetof(wificfg_tag, broadcast) == 92 && offsetof(wificfg_tag, reserved) == 108);

static_assert(sizeof(srecdcfg_tag) == 80);
static_assert(offsetof(srecdcfg_tag, elevationMask) == 16 && offsetof(srecdcfg_tag, duration) == 20);
static_assert(offsetof(srecdcfg_tag, recordedBytes) == 24 && offsetof(srecdcfg_tag, recordedSeconds) == 32);
static_assert(offsetof(srecdcfg_tag, antennaHeight) == 40 && offsetof(srecdcfg_tag, rate) == 44);
static_assert(offsetof(srecdcfg_tag, stationId) == 48);

static_assert(sizeof(ntripcastcfg_tag) == 104);
static_assert(offsetof(ntripcastcfg_tag, port) == 4 && offsetof(ntripcastcfg_tag, mountPoint) == 8);
static_assert(offsetof(ntripcastcfg_tag, user) == 40 && offsetof(ntripcastcfg_tag, password) == 72);

static_assert(sizeof(devcfg_tag) == 272);
static_assert(offsetof(devcfg_tag, refLatitude) == 16 && offsetof(devcfg_tag, refHeight) == 32);
static_assert(offsetof(devcfg_tag, radio.radioModule) == 40 && offsetof(devcfg_tag, radio.protocol) == 44);
static_assert(offsetof(devcfg_tag, radio.airBaud) == 48 && offsetof(devcfg_tag, radio.channel) == 52);
static_assert(offsetof(devcfg_tag, radio.power) == 60 && offsetof(devcfg_tag, radio.fec) == 68);
static_assert(offsetof(devcfg_tag, radio.callSign) == 72 && offsetof(devcfg_tag, radio.frequency) == 88);
static_assert(offsetof(devcfg_tag, radio.maxFrequency) == 104);
static_assert(offsetof(devcfg_tag, net.port) == 40 && offsetof(devcfg_tag, net.address) == 44);
static_assert(offsetof(devcfg_tag, net.mountPoint) == 172 && offsetof(devcfg_tag, net.reserved) == 204);
static_assert(offsetof(devcfg_tag, serial.baud) == 40 && offsetof(devcfg_tag, serial.speed) == 44);

static_assert(sizeof(btconfig_tag) == 52);
static_assert(sizeof(enetcfg_tag) == 84);
