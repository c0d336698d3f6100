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
    CMD_TEXT = 8,  // sub ids: CmdTextSubIdT
    CMD_SYS = 9,
    CMD_AUDIO = 10,
    CMD_GNSS_WRITE = 11,  // sub id 1: a "TOP"/"BOTTOM" line for the GNSS board
    CMD_CELL = 12,
    CMD_RADIO = 13,
    CMD_DISK = 14,
};

// Sub ids of CMD_TEXT records, each a line of a field-book stream.
enum CmdTextSubIdT {
    CMD_TEXT_LINE = 0,     // a command line
    CMD_TEXT_BUSY = 1,     // a line refused as its connection holds too many: its keyword and first field
    CMD_TEXT_DAMAGED = 2,  // a line that held bytes of a damaged frame, refused: its text behind them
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

// Field-book links: connection ids of the clients and the sub ids of CMD_BT.
// An accepted client gets its server's base id plus 1..1000.
enum HbConnIdT {
    HB_CONNID_ALL = 0,  // WriteClient: every client but the auxiliary device (serial: while forwarding)
    CONNID_HB_BT = 0x1000,
    CONNID_HB_WIFI = 0x5000,
    CONNID_HB_SERIAL = 9999,
    HB_CONNID_AUTHED = 0xFFFF,  // WriteClient: every logged-in client
};

enum BtCmdT {
    BT_CMD_CONNECTED = 2,
    BT_CMD_DISCONNECTED = 4,
};

// Sub ids of CMD_NET commands: network events of the links and servers,
// whose source is the connection id concerned.
enum NetCmdT {
    NET_CMD_RESOLVE = 1,       // the link's host name wants resolving
    NET_CMD_RESOLVED = 2,      // the look-up's answer: the name, a NUL, its address (none when it failed)
    NET_CMD_CONNECTED = 4,     // a non-blocking connect completed
    NET_CMD_DISCONNECTED = 5,  // connect failed, read failed or the peer left
};

// Connection ids of the outgoing network links (the source of their
// channels' messages and events).
enum NetConnIdT {
    CONNID_NTRIP_CLIENT = 8,  // NTRIP client or raw TCP rover link
    CONNID_SRCTBL = 9,        // source-table fetch
    CONNID_NTRIP_SERVER = 10,
    CONNID_TCP_PUSH = 11,
    CONNID_HTTP = 18,
};

// Network servers (TCP cast, NTRIP caster, command port): the kind is also
// the server's connection id and the base of its clients' ids (kind + 1..1000).
enum NetServerKindT {
    CONNID_TCP_CAST = 0x2000,
    CONNID_NTRIP_CAST = 0x3000,
    CONNID_CMD_PORT = 0x4000,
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

// System commands: sub ids of CMD_SYS, the internal action requests every
// front end posts to the controller.
enum SysCmdT {
    SYS_CMD_INIT_GNSS = 1,
    SYS_CMD_BASE_MODE = 2,
    SYS_CMD_ROVER_MODE = 3,
    SYS_CMD_SINGLE_MODE = 4,
    SYS_CMD_IDLE_MODE = 5,
    SYS_CMD_STATIC_RECD = 6,
    SYS_CMD_SET_IMU = 13,
    SYS_CMD_TILT_CALIB_START = 14,
    SYS_CMD_SET_LANG = 15,
    SYS_CMD_UPGRADE = 17,
    SYS_CMD_SRCTBL_REQ = 18,
    SYS_CMD_INIT_NTRIP_CLI = 19,
    SYS_CMD_INIT_NTRIP_SRV = 20,
    SYS_CMD_DEL_STATIC = 21,
    SYS_CMD_DEL_LOGS = 22,
    SYS_CMD_DEL_ALL = 23,
    SYS_CMD_LOG_DOWNLOAD = 24,
    SYS_CMD_NETPUSH_INIT = 25,
    SYS_CMD_DATAOUT_CFG = 26,
    SYS_CMD_SERIAL_OUT = 27,
    SYS_CMD_TCP_CAST = 28,
    SYS_CMD_NTRIP_CAST = 29,
    SYS_CMD_NETPUSH_SET = 30,
    SYS_CMD_GNSS_UPGRADE = 31,
    SYS_CMD_RTK_QUAL = 32,
    SYS_CMD_RTK_RESET = 33,
    SYS_CMD_CHANGE_BAT = 34,
    SYS_CMD_LOGDUMP_CFG = 35,
    SYS_CMD_GNSS_MASK = 36,
    SYS_CMD_GNSS_UPD_CHECK = 40,
    SYS_CMD_VOICE_STATUS = 41,
    SYS_CMD_DISPLAY_OFF = 42,
    SYS_CMD_TILT_CALIB_DONE = 43,
    SYS_CMD_TILT_CALIB_PROGRESS = 44,
    SYS_CMD_TILT_CALIB_FAIL = 45,
    SYS_CMD_UPGRADE_PROGRESS = 46,
    SYS_CMD_CMCC_START = 47,
    SYS_CMD_CMCC_STOP = 48,
    SYS_CMD_REINIT_GNSS = 49,
    SYS_CMD_TILT_CALIB_OUTLIER = 50,
    SYS_CMD_TILT_CALIB_STD_WARN = 51,
    SYS_CMD_RTCM_CUTOFF_UP = 52,
    SYS_CMD_RTCM_CUTOFF_DOWN = 53,
};

// Sub ids of CMD_WIFI.
enum WifiCmdT {
    WIFI_CMD_INIT = 7,
    WIFI_CMD_APPLY = 8,
    WIFI_CMD_RESET = 57,
};

// Front-panel keys and display events: sub ids of CMD_BTN (keys) and of
// CMD_UI (menu setting events; the menu's status queries use ids 3000 and
// up, see the front-panel menu).
enum UiEventT {
    UI_KEY_FUNCTION = 1000,
    UI_KEY_SELECT = 1001,
    UI_EVENT_POWEROFF = 1003,
    UI_EVENT_FACTORYRST = 1004,
    UI_EVENT_GNSSRESET = 1005,
    UI_EVENT_UPGRADE = 1006,
    UI_EVENT_REBOOT = 1007,
    UI_EVENT_STATIC_RECD = 2002,
    UI_EVENT_SIM_PIN = 2017,
    UI_EVENT_VOICE = 2018,
    UI_EVENT_ADD_KVNNET_BASE = 2030,
    UI_EVENT_ADD_KVNNET_ROVER = 2031,
    UI_EVENT_ADD_TCP_BASE = 2032,
    UI_EVENT_ADD_TCP_ROVER = 2033,
    UI_EVENT_RADIO_BASE_CHECK1 = 2034,
    UI_EVENT_RADIO_BASE_CHECK2 = 2035,
    UI_EVENT_RADIO_ROVER_CHECK1 = 2036,
    UI_EVENT_RADIO_ROVER_CHECK2 = 2037,
    UI_EVENT_RADIO_PROT_BAUD = 2038,  // payload {protocol, air baud}; the baud is answered in place
    UI_EVENT_BT_OUT = 2090,
    UI_EVENT_SERIAL_OUT = 2091,
    UI_EVENT_TCP_CAST = 2092,
    UI_EVENT_NMEA_OUT = 2094,
    UI_EVENT_TILT_OUT = 2096,
    UI_EVENT_DIFF_OUT = 2097,
    UI_EVENT_TCP_PUSH = 2098,
    UI_EVENT_UPGRADE_START = 2099,
};

// Further sub ids of CMD_NET: the firmware upgrade requests (source CONNID_HTTP).
enum NetUpgradeCmdT {
    NET_CMD_UPGRADE_CHECK = 9,
    NET_CMD_UPGRADE_DOWNLOAD = 10,
};

// Sub ids of CMD_CELL, CMD_RADIO and CMD_DISK.
enum CellCmdT { CELL_CMD_OPEN = 0, CELL_CMD_STATUS = 1, CELL_CMD_CLOSE = 2 };
enum RadioCmdT {
    RADIO_CMD_INIT = 0,
    RADIO_CMD_INIT_IN = 1,
    RADIO_CMD_INIT_OUT = 2,
    RADIO_CMD_STOP = 3,
    RADIO_CMD_OPEN = 4,
    RADIO_CMD_CLEANUP = 5,
};
enum DiskCmdT { DISK_CMD_CHECK = 0 };

// Display queries (CMD_UI sub ids answered in the caller's buffer).
enum UiQueryIdT {
    UI_QUERY_SERIAL_PORT = 3007,
    UI_QUERY_WIFI_SSID = 3015,
    UI_QUERY_TCP_CAST = 3016,
    UI_QUERY_TCP_PUSH = 3017,
    UI_QUERY_MODEM_ON = 3020,
    UI_QUERY_MODEM_IMEI = 3021,
    UI_QUERY_MODEM_SIGNAL = 3022,
    UI_QUERY_MODEM_SYSMODE = 3023,
    UI_QUERY_MODEM_SIM = 3024,
    UI_QUERY_RADIO_OPEN = 3030,
    UI_QUERY_RADIO_CHANNEL = 3031,
    UI_QUERY_RADIO_FREQ = 3032,
    UI_QUERY_RADIO_POWER = 3033,
    UI_QUERY_RADIO_PROTOCOL = 3034,
    UI_QUERY_RADIO_AIRBAUD = 3041,
    UI_QUERY_ROVER_LINK_STAT = 3070,
    UI_QUERY_BASE_LINK_STAT = 3071,
    UI_QUERY_GNSS_BOARD = 3081,
    UI_QUERY_GNSS_BUILD = 3082,
    UI_QUERY_BT_CONNECTED = 3093,
    UI_QUERY_SERIAL_NUMBER = 3100,
    UI_QUERY_PART_NUMBER = 3101,
    UI_QUERY_HW_VERSION = 3103,
    UI_QUERY_UPGRADE_CHECK = 3106,
};

// Work modes (WORK_MODE, the controller's m_workMode): any other value is idle.
enum WorkModeT {
    WORK_MODE_IDLE = 0,
    WORK_MODE_BASE = 1,
    WORK_MODE_ROVER = 2,
    WORK_MODE_SINGLE = 3,
};

// Correction link types (BASE_LINK, ROVER_LINK).
enum LinkTypeT {
    LINK_RADIO = 1,
    LINK_KCS = 2,   // the maker's caster service
    LINK_CORS = 3,  // NTRIP caster
    LINK_UART = 4,  // serial port
    LINK_TCP = 5,
    LINK_UDP = 6,
    LINK_PDACORS = 7,  // NTRIP through the field controller
    LINK_PDAKCS = 8,   // the maker's caster through the field controller
    LINK_PDATCP = 9,   // TCP through the field controller
    LINK_PDAOTHER = 10,
    LINK_CMCC = 11,     // the CMCC correction service
    LINK_PDACMCC = 12,  // CMCC through the field controller
    LINK_VPX = 13,      // PPP service
    LINK_NETVPX = 14,   // PPP service over an NTRIP caster
    LINK_PDAVPX = 15,   // PPP service through the field controller
};

// Voice prompts: the sub id of CMD_AUDIO commands. The player accepts 9
// and 10 and plays nothing; it refuses any id not listed.
enum AudioPrompt {
    AUDIO_PROMPT_BASE = 1,
    AUDIO_PROMPT_ROVER = 2,
    AUDIO_PROMPT_DEVNET = 4,
    AUDIO_PROMPT_PDANET = 5,
    AUDIO_PROMPT_RADIO = 6,
    AUDIO_PROMPT_BTCONN = 7,
    AUDIO_PROMPT_BTDISCONN = 8,
    AUDIO_PROMPT_POWERON = 11,
    AUDIO_PROMPT_POWEROFF = 12,
    AUDIO_PROMPT_FIXED = 13,
    AUDIO_PROMPT_FLOAT = 14,
    AUDIO_PROMPT_GNSSUPD = 15,
    AUDIO_PROMPT_GNSSUPD_FINISH = 16,
    AUDIO_PROMPT_GNSSUPD_FAILED = 17,
};

// Report bits of the data output mask beside the NMEA sentence bits (1 <<
// sentence type).
enum OutMaskBitT : uint32_t {
    LOGOUT_DIFF = 0x80000,     // corrections on the TCP cast and serial outputs
    LOGOUT_TILT = 0x40000000,  // tilt reports on the data outputs
};
