#pragma once

#include <span>

// The vocabulary of the board command language: every NMEA sentence, CMR and
// RTCM message, binary or ASCII log and command has a numeric id (1..172)
// and a keyword. Command sets name them by id; the family packers turn the
// id into the keyword their board understands.
//
// Ids 1-16 NMEA sentences, 17-21 CMR messages, 22-83 RTCM messages, 84-127
// logs, 128-172 commands.
// clang-format off
#define GNSS_CMD_KEYWORDS(X)                                                                                         \
    X(1, GNGGA) X(2, GPGGA) X(3, GPSGGA) X(4, GLOGGA) X(5, BDSGGA) X(6, GALGGA) X(7, GPGSA) X(8, GPGST)              \
    X(9, GPGSV) X(10, GPGLL) X(11, GPRMA) X(12, GPRMB) X(13, GPRMC) X(14, GPHDT) X(15, GPVTG) X(16, GPZDA)           \
    X(17, CMROBS) X(18, CMRGLOOBS) X(19, CMRREF) X(20, CMRDESC) X(21, CMRPLUS)                                       \
    X(22, RTCM1) X(23, RTCM2) X(24, RTCM3) X(25, RTCM9) X(26, RTCM18) X(27, RTCM19) X(28, RTCM1819) X(29, RTCM22)    \
    X(30, RTCM24) X(31, RTCM31) X(32, RTCM32) X(33, RTCM41) X(34, RTCM42)                                            \
    X(35, RTCM1001) X(36, RTCM1002) X(37, RTCM1003) X(38, RTCM1004) X(39, RTCM1005) X(40, RTCM1006)                  \
    X(41, RTCM1007) X(42, RTCM1008) X(43, RTCM1009) X(44, RTCM1010) X(45, RTCM1011) X(46, RTCM1012)                  \
    X(47, RTCM1013) X(48, RTCM1019) X(49, RTCM1020) X(50, RTCM1021) X(51, RTCM1022) X(52, RTCM1023)                  \
    X(53, RTCM1024) X(54, RTCM1025) X(55, RTCM1026) X(56, RTCM1027) X(57, RTCM1030) X(58, RTCM1033)                  \
    X(59, RTCM1042) X(60, RTCM1071) X(61, RTCM1072) X(62, RTCM1073) X(63, RTCM1074) X(64, RTCM1075)                  \
    X(65, RTCM1076) X(66, RTCM1077) X(67, RTCM1081) X(68, RTCM1082) X(69, RTCM1083) X(70, RTCM1084)                  \
    X(71, RTCM1085) X(72, RTCM1086) X(73, RTCM1087) X(74, RTCM1094) X(75, RTCM1114) X(76, RTCM1121)                  \
    X(77, RTCM1122) X(78, RTCM1123) X(79, RTCM1124) X(80, RTCM1125) X(81, RTCM1126) X(82, RTCM1127)                  \
    X(83, RTCM1130)                                                                                                  \
    X(84, BESTPOSB) X(85, BESTVELB) X(86, BESTXYZB) X(87, BESTSATSB) X(88, PSRDOPB) X(89, PSRXYZB) X(90, RANGEB)     \
    X(91, RANGEHB) X(92, RANGECMPB) X(93, GPSIONOB) X(94, BDSIONOB) X(95, GALIONOB) X(96, GPSEPHEMB)                 \
    X(97, GLOEPHEMB) X(98, BDSEPHEMB) X(99, GALEPHEMB) X(100, QZSSEPHEMB) X(101, SBASEPHEMB) X(102, HEADING)         \
    X(103, BESTPOS) X(104, BESTVEL) X(105, BESTXYZ) X(106, BESTSATS) X(107, PSRDOP) X(108, PSRXYZ) X(109, RANGE)     \
    X(110, RANGEH) X(111, RANGECMP) X(112, IONUTCB) X(113, BD2IONUTCB) X(114, GPSIONO) X(115, BDSIONO)               \
    X(116, GALIONO) X(117, GPSEPHEM) X(118, GLOEPHEM) X(119, BDSEPHEM) X(120, GALEPHEM) X(121, QZSSEPHEM)            \
    X(122, SBASEPHEM) X(123, SATVIS) X(124, SATVISB) X(125, RTKDATAB) X(126, REFSTATION) X(127, REFSTATIONB)         \
    X(128, SAVECONFIG) X(129, FRESET) X(130, MASK) X(131, ECUTOFF) X(132, UNMASK) X(133, COM) X(134, UNLOG)          \
    X(135, UNLOGALL) X(136, MODE) X(137, CONFIG) X(138, FIX) X(139, LOG) X(140, POSAVE) X(141, INTERFACEMODE)        \
    X(142, PPSCONTROL) X(143, VERSION) X(144, VERSIONB) X(145, ASSIGNALL) X(146, RTKRESET)                           \
    X(147, RTKQUALITYLEVEL) X(148, DISKCONTROL) X(149, TEMPSENSORB) X(150, THISANTENNA) X(151, THISANTENNASET)       \
    X(152, THISANTENNATYPE) X(153, THISANTENNAPCO) X(154, ANTENNADELTAHEN) X(155, BASEANTENNAMODEL)                  \
    X(156, BASEANTENNAB) X(157, ASSERT) X(158, RESET) X(159, RTKANTENNA) X(160, SETSTREAMFROMVRS)                    \
    X(161, SATVISALL) X(162, SCATTERMSG) X(163, RTKINFO) X(164, ASSIGNFREQ) X(165, PPPSOLUTIONB)                     \
    X(166, PPPSUBSCRIPTB) X(167, PPPSOURCE) X(168, PPPTRACKSTAT) X(169, PPPTLBANDTABLE) X(170, GPGNS)                \
    X(171, MAXRTKPPPAGE) X(172, RFSPECTRUMCONTROL)
// clang-format on

// GNSS_CMD_<keyword of the common table> = id, e.g. GNSS_CMD_COM = 133.
enum GnssCmdId : int {
#define GNSS_CMD_ENUMERATOR(id, keyword) GNSS_CMD_##keyword = id,
    GNSS_CMD_KEYWORDS(GNSS_CMD_ENUMERATOR)
#undef GNSS_CMD_ENUMERATOR
};

// One row of a keyword table; a null keyword marks an id that the family's
// board does not support.
struct GnssKeywordRow {
    int id;
    const char* keyword;
};

// The rows of the common table: 174 rows, row i carrying id i; rows 0 and
// 173 have empty keywords that no look-up returns.
inline constexpr int kGnssCmdRows = 174;
std::span<const GnssKeywordRow> GnssCommonKeywords();

// The common keyword of ids 1..172; null for any other id.
const char* GnssCommonKeyword(int id);

// A family's keyword: the first row of `overrides` with the id decides (its
// keyword, or none for a null one); ids in no row take the common keyword.
const char* GnssFamilyKeyword(std::span<const GnssKeywordRow> overrides, int id);

// The text naming board port 1..3 ("COM1".."COM3"); -1, 0 and 4 name no port
// (empty text); any other number has no tag (null).
const char* GnssPortTag(int port);
