/*
 * Holds the table of configuration keys that the store and its staged changes are generated from,
 * so a key's number, type, default and access rights are stated once. The table is an X-macro: it
 * produces nothing until a user passes in a macro taking the five columns, which is then expanded
 * once per row in row order. CRtkCfg expands it in its class body to declare cache members and
 * setters, and CfgChanges expands the same rows into setters of the same names that wait for a
 * commit. Each passes the role column to a selector macro, which keeps or drops the code for that
 * row.
 */
#pragma once

namespace rx::config {

// Marks a cache member that construction and Reset leave as it is.
struct NoDefault {};
// An object of its own empty type, because an ordinary value could not serve as the mark: 0 is a
// real default for LANG_SET and "" for GNSS_UART1. It converts to neither a number nor a text, so
// code that applies the default column has to tell it apart by type, and assigning it to a member
// by mistake does not compile. A marked member still starts from its {} initializer, which makes
// LOG_LEVEL 0 and TCPPUSH_ADDR empty until something else is stored there. The two BY_NAME rows
// carry the mark as well, having no member to fill.
inline constexpr NoDefault kNoDefault{};

// Address of every link that has not been set up yet.
inline constexpr const char* kPlaceholderAddress = "100.100.100.100";
// The maker's caster service, and the list of its two endpoints.
inline constexpr const char* kMakerCasterHost = "caster.korvan.net";
// Entries are host:port, separated by ';', a character that CRtkCfg accepts in a value. The first
// entry repeats the host above with port 2101, the same pair that KVNNET_BADDR with KVNNET_BPORT
// and KVNNET_RADDR with KVNNET_RPORT default to, so a change of host or main port has to be made
// in the list and in those defaults together. Both KVNNET_BLIST and KVNNET_RLIST start from this
// text.
inline constexpr const char* kMakerCasterList = "caster.korvan.net:2101;caster.korvan.net:2201";

}  // namespace rx::config

// The fixed vocabulary of the receiver configuration: every key that has a
// numeric id, in id order. One row per key:
//
//   X(id, KEY, cache type, default, role)
//
// The cache type is the type of the key's public member in CRtkCfg (CfgText
// for text) and of its per-key setter's argument. kNoDefault marks a member
// that construction and Reset leave as it is. The role says what the store
// generates for the key:
//   CACHED      a member, refreshed from the file;
//   CACHED_PUT  the same plus a setter Put_<KEY> that updates member and item;
//   PUT_ONLY    a member and a setter, but no refresh: only the setter fills it;
//   BY_NAME     neither: the key is read and written by name or id only.
//
// Ids are grouped by their high byte: 0x10 general, 0x11 GNSS ports, 0x12
// radio, 0x13 the maker's caster service, 0x14 network casters and links,
// 0x15 user port and field-controller links, 0x16 modem, 0x17 static
// recording and antenna, 0x18 base position and outputs.
#define RX_RTK_CFG_KEYS(X)                                                                                   \
    X(0x1000, WORK_MODE, int, 3, CACHED_PUT)                                                                 \
    X(0x1001, LOG_LEVEL, int, kNoDefault, CACHED)                                                            \
    X(0x1002, BASE_LINK, unsigned int, 0, CACHED_PUT)                                                        \
    X(0x1003, ROVER_LINK, unsigned int, 0, CACHED_PUT)                                                       \
    X(0x1004, LANG_SET, int, 0, CACHED)                                                                      \
    X(0x1006, RTK_QUAL, int, 255, CACHED_PUT)                                                                \
    X(0x1007, BASE_FMT, int, 5, CACHED_PUT)                                                                  \
    X(0x1030, TILT_ON, int, 0, CACHED)                                                                       \
    X(0x1040, WIFI_MODE, int, 2, CACHED_PUT)                                                                 \
    X(0x1100, GNSS_UART, CfgText, "/dev/ttyHS3", CACHED)                                                     \
    X(0x1101, GNSS_BAUD, int, 921600, CACHED)                                                                \
    X(0x1110, GNSS_UART1, CfgText, "", CACHED)                                                               \
    X(0x1111, GNSS_BAUD1, int, 115200, CACHED)                                                               \
    X(0x1200, RADIO_UART, CfgText, "/dev/ttyHS5", CACHED)                                                    \
    X(0x1201, RADIO_BAUD, int, 38400, CACHED)                                                                \
    X(0x1203, RADIO_FEC, int, 1, CACHED)                                                                     \
    X(0x1220, RADIO_BBAUD, int, 9600, CACHED_PUT)                                                            \
    X(0x1221, RADIO_BFREQ, double, 420.0, CACHED_PUT)                                                        \
    X(0x1222, RADIO_BCHAN, int, 1, CACHED_PUT)                                                               \
    X(0x1223, RADIO_BPOWER, int, 0, CACHED_PUT)                                                              \
    X(0x1224, RADIO_BPROT, int, 0, CACHED_PUT)                                                               \
    X(0x1240, RADIO_RBAUD, int, 9600, CACHED_PUT)                                                            \
    X(0x1241, RADIO_RFREQ, double, 420.0, CACHED_PUT)                                                        \
    X(0x1242, RADIO_RCHAN, int, 1, CACHED_PUT)                                                               \
    X(0x1243, RADIO_RPROT, int, 0, CACHED_PUT)                                                               \
    X(0x1244, RADIO_SATELOPT, int, 0, CACHED)                                                                \
    X(0x1300, KVNNET_BADDR, CfgText, kMakerCasterHost, CACHED_PUT)                                           \
    X(0x1301, KVNNET_BPORT, unsigned short, 2101, CACHED_PUT)                                                \
    X(0x1302, KVNNET_BLIST, CfgText, kMakerCasterList, CACHED_PUT)                                           \
    X(0x1320, KVNNET_RADDR, CfgText, kMakerCasterHost, CACHED_PUT)                                           \
    X(0x1321, KVNNET_RPORT, unsigned short, 2101, CACHED_PUT)                                                \
    X(0x1322, KVNNET_RLIST, CfgText, kMakerCasterList, CACHED_PUT)                                           \
    X(0x1323, KVNNET_BASEID, CfgText, "00000000", CACHED_PUT)                                                \
    X(0x1340, TEMP_KVNBADDR, CfgText, kPlaceholderAddress, CACHED)                                           \
    X(0x1341, TEMP_KVNBPORT, unsigned short, 1000, CACHED)                                                   \
    X(0x1342, TEMP_KVNRADDR, CfgText, kPlaceholderAddress, CACHED)                                           \
    X(0x1343, TEMP_KVNRPORT, unsigned short, 1000, CACHED)                                                   \
    X(0x1344, TEMP_TCPBADDR, CfgText, kPlaceholderAddress, CACHED)                                           \
    X(0x1345, TEMP_TCPBPORT, unsigned short, 1000, CACHED)                                                   \
    X(0x1346, TEMP_TCPRADDR, CfgText, kPlaceholderAddress, CACHED)                                           \
    X(0x1347, TEMP_TCPRPORT, unsigned short, 1000, CACHED)                                                   \
    X(0x1400, CORS_RADDR, CfgText, kPlaceholderAddress, CACHED_PUT)                                          \
    X(0x1401, CORS_RPORT, unsigned short, 1000, CACHED_PUT)                                                  \
    X(0x1402, CORS_RMOUNT, CfgText, "", CACHED_PUT)                                                          \
    X(0x1403, CORS_RVRS, int, 0, CACHED_PUT)                                                                 \
    X(0x1404, CORS_RLIST, CfgText, "", CACHED_PUT)                                                           \
    X(0x1420, CORS_BADDR, CfgText, kPlaceholderAddress, CACHED_PUT)                                          \
    X(0x1421, CORS_BPORT, unsigned short, 1000, CACHED_PUT)                                                  \
    X(0x1422, CORS_BMOUNT, CfgText, "", CACHED_PUT)                                                          \
    X(0x1423, CORS_BLIST, CfgText, "", CACHED_PUT)                                                           \
    X(0x1440, TCP_BADDR, CfgText, kPlaceholderAddress, CACHED_PUT)                                           \
    X(0x1441, TCP_BPORT, unsigned short, 1000, CACHED_PUT)                                                   \
    X(0x1442, TCP_BLIST, CfgText, "", CACHED_PUT)                                                            \
    X(0x1460, TCP_RADDR, CfgText, kPlaceholderAddress, CACHED_PUT)                                           \
    X(0x1461, TCP_RPORT, unsigned short, 1000, CACHED_PUT)                                                   \
    X(0x1462, TCP_RLIST, CfgText, "", CACHED_PUT)                                                            \
    X(0x1480, UDP_BADDR, CfgText, kPlaceholderAddress, CACHED)                                               \
    X(0x1481, UDP_BPORT, unsigned short, 1000, CACHED)                                                       \
    X(0x1482, UDP_BLIST, CfgText, "", CACHED)                                                                \
    X(0x14a0, UDP_RADDR, CfgText, kPlaceholderAddress, CACHED)                                               \
    X(0x14a1, UDP_RPORT, unsigned short, 2101, CACHED)                                                       \
    X(0x14a2, UDP_RLIST, CfgText, "", CACHED)                                                                \
    X(0x14b0, CMCC_RPORT, unsigned short, 8002, CACHED_PUT)                                                  \
    X(0x14b1, CMCC_RMOUNT, CfgText, "RTCM33_GRCE", CACHED_PUT)                                               \
    X(0x1500, USER_UART, CfgText, "/dev/ttyMSM0", CACHED)                                                    \
    X(0x1501, RTKOUT_BAUD, unsigned int, 115200, CACHED_PUT)                                                 \
    X(0x1520, PDACORS_BADDR, CfgText, kPlaceholderAddress, CACHED_PUT)                                       \
    X(0x1521, PDACORS_BPORT, unsigned short, 2101, CACHED_PUT)                                               \
    X(0x1522, PDACORS_BMOUNT, CfgText, "", CACHED_PUT)                                                       \
    X(0x1540, PDACORS_RADDR, CfgText, kPlaceholderAddress, CACHED_PUT)                                       \
    X(0x1541, PDACORS_RPORT, unsigned short, 2101, CACHED_PUT)                                               \
    X(0x1542, PDACORS_RMOUNT, CfgText, "", CACHED_PUT)                                                       \
    X(0x1543, PDACORS_RVRS, int, 0, CACHED_PUT)                                                              \
    X(0x1560, PDAKVN_BADDR, CfgText, kPlaceholderAddress, CACHED_PUT)                                        \
    X(0x1561, PDAKVN_BPORT, unsigned short, 2101, CACHED_PUT)                                                \
    X(0x1580, PDAKVN_RADDR, CfgText, kPlaceholderAddress, CACHED_PUT)                                        \
    X(0x1581, PDAKVN_RPORT, unsigned short, 2101, CACHED_PUT)                                                \
    X(0x1582, PDAKVN_BASEID, CfgText, "00000000", CACHED_PUT)                                                \
    X(0x15a0, PDATCP_RADDR, CfgText, kPlaceholderAddress, CACHED_PUT)                                        \
    X(0x15a1, PDATCP_RPORT, unsigned short, 1000, CACHED_PUT)                                                \
    X(0x1600, MODEM_UART, CfgText, "/dev/ttyUSB2", CACHED)                                                   \
    X(0x1601, MODEM_BAUD, int, 115200, CACHED)                                                               \
    X(0x1700, STATIC_MODE, int, 0, CACHED_PUT)                                                               \
    X(0x1701, STATIC_FREQ, double, 5.0, CACHED)                                                              \
    X(0x1702, RECORD_TIME, CfgText, "0060", CACHED)                                                          \
    X(0x1703, ANT_HEIGHT, double, 0.0, CACHED_PUT)                                                           \
    X(0x1704, POLE_HEIGHT, double, 0.0, CACHED)                                                              \
    X(0x1705, TILT_ELIM, int, 0, CACHED)                                                                     \
    X(0x1706, ANTH_TYPE, int, 0, CACHED_PUT)                                                                 \
    X(0x1707, STATIC_KVNFMT, int, 0, CACHED)                                                                 \
    X(0x1708, STATIC_RNXFMT, int, 0, CACHED)                                                                 \
    X(0x1709, STATION_ID, CfgText, kNoDefault, CACHED)                                                       \
    X(0x170a, MASK_ELEV, int, 10, CACHED)                                                                    \
    X(0x170b, ANT_POSREF, int, 0, CACHED)                                                                    \
    X(0x17a0, USERTCM1021, int, 1, CACHED_PUT)                                                               \
    X(0x17a1, USERTCM1023, int, 1, CACHED_PUT)                                                               \
    X(0x17a2, USERTCM1025, int, 1, CACHED_PUT)                                                               \
    X(0x1800, REF_LAT, double, 0.0, CACHED_PUT)                                                              \
    X(0x1801, REF_LON, double, 0.0, CACHED_PUT)                                                              \
    X(0x1802, REF_ALT, double, 0.0, CACHED_PUT)                                                              \
    X(0x1803, BASE_FIX, int, 0, CACHED_PUT)                                                                  \
    X(0x1820, BUB_DX, short, 0, CACHED)                                                                      \
    X(0x1821, BUB_DY, short, 0, CACHED)                                                                      \
    X(0x1822, BUB_DZ, short, 0, CACHED)                                                                      \
    X(0x1823, BUB_TS, long long, 0, CACHED)                                                                  \
    X(0x1830, SERIALOUT_ON, unsigned int, 0, CACHED)                                                         \
    X(0x1831, SERIALOUT_BAUD, int, 115200, CACHED_PUT)                                                       \
    X(0x1832, BTOUT_ON, unsigned int, 1, CACHED)                                                             \
    X(0x1833, TCPCAST_ON, unsigned int, 0, CACHED)                                                           \
    X(0x1834, TCPCAST_PORT, unsigned int, 8000, CACHED_PUT)                                                  \
    X(0x1835, NTRIPCAST_ON, unsigned int, 0, CACHED_PUT)                                                     \
    X(0x1836, NTRIPCAST_PORT, unsigned int, 2101, CACHED_PUT)                                                \
    X(0x1837, NTRIPCAST_MNTPNT, CfgText, "", PUT_ONLY)                                                       \
    X(0x1838, NTRIPCAST_UNAME, CfgText, "", PUT_ONLY)                                                        \
    X(0x1839, NTRIPCAST_PASSWD, CfgText, "", PUT_ONLY)                                                       \
    X(0x183a, TCPPUSH_ON, unsigned int, 0, CACHED)                                                           \
    X(0x183b, TCPPUSH_ADDR, CfgText, kNoDefault, CACHED_PUT)                                                 \
    X(0x183c, TCPPUSH_PORT, unsigned int, 8000, CACHED_PUT)                                                  \
    X(0x1840, NMEAOUT_GGA, double, 1.0, CACHED)                                                              \
    X(0x1841, NMEAOUT_GSA, double, 1.0, CACHED)                                                              \
    X(0x1842, NMEAOUT_GSV, double, 5.0, CACHED)                                                              \
    X(0x1843, NMEAOUT_GST, double, 1.0, CACHED)                                                              \
    X(0x1844, NMEAOUT_GLL, double, 1.0, CACHED)                                                              \
    X(0x1845, NMEAOUT_RMC, double, 1.0, CACHED)                                                              \
    X(0x1846, NMEAOUT_ZDA, double, 1.0, CACHED)                                                              \
    X(0x1847, NMEAOUT_VTG, double, 1.0, CACHED)                                                              \
    X(0x184d, RTCM_CUTOFF, void, kNoDefault, BY_NAME)                                                        \
    X(0x184e, RTCM_SCATTER, void, kNoDefault, BY_NAME)                                                       \
    X(0x1880, MODEM_ON, int, 1, CACHED)

// What each role generates; used by RX_CFG_IF_MEMBER(role, code) and friends.
#define RX_CFG_MEMBER_CACHED(...) __VA_ARGS__
// The selectors are variadic because the preprocessor splits arguments at every comma outside
// parentheses, and angle brackets or braces do not protect one. Code such as a two-parameter
// template type would otherwise arrive as two arguments and fail; __VA_ARGS__ puts the pieces back
// together with their commas.
#define RX_CFG_MEMBER_CACHED_PUT(...) __VA_ARGS__
// The member is needed even though it is not refreshed: the generated setter in CRtkCfg passes KEY
// to putCached, and the one in CfgChanges takes &CRtkCfg::KEY. A role that keeps setter code must
// therefore keep member code too, or both classes stop compiling.
#define RX_CFG_MEMBER_PUT_ONLY(...) __VA_ARGS__
// Dropping the code is what allows void in the type column of RTCM_CUTOFF and RTCM_SCATTER. If it
// were kept, the declaration would ask for CfgMemberOf<void>, which is std::atomic<void>, and no
// such member can be declared.
#define RX_CFG_MEMBER_BY_NAME(...)
// These keys have no setter that updates member and item together, so the refresh is what carries
// a changed item over. After CRtkCfg::PutCfg("MASK_ELEV", 15), for example, the item reads "15"
// while the member keeps its former number until UpdateCache.
#define RX_CFG_REFRESH_CACHED(...) __VA_ARGS__
// The refresh is kept although Put_<KEY> already sets the member, because the item can also change
// without that setter. PutCfg(0x1000, 2) stores "2" for WORK_MODE and leaves the member alone, so
// the two differ until the cache is reloaded.
#define RX_CFG_REFRESH_CACHED_PUT(...) __VA_ARGS__
// Empty for the three NTRIPCAST texts (mount point, UNAME and PASSWD): a reload leaves their
// members as they are, whatever the items hold. Code that needs the stored text rather than the
// last one set must ask GetCfg by key or id.
#define RX_CFG_REFRESH_PUT_ONLY(...)
// There is no member to write to, so refresh code naming one would not compile. Readers call
// GetCfg("RTCM_CUTOFF", out) instead, and the type of out decides how the text is parsed; a false
// result means the key is absent or empty and out is unchanged.
#define RX_CFG_REFRESH_BY_NAME(...)
// No Put_<KEY> exists for these keys in either class, so a call to Put_LOG_LEVEL is a compile
// error. Changing a row's role to CACHED_PUT adds the setter to CRtkCfg and CfgChanges at once.
#define RX_CFG_SETTER_CACHED(...)
// The same role yields two different setters. CRtkCfg::Put_WORK_MODE(2) stores item 0x1000 at once
// and sets the member after the item was accepted, returning false with both unchanged if it was
// refused. CfgChanges::Put_WORK_MODE(2) returns nothing and records the item's text with a
// function that sets the member, so a refusal shows up in the result of Commit.
#define RX_CFG_SETTER_CACHED_PUT(...) __VA_ARGS__
// These setters take a std::string, since CfgArgOf maps CfgText to it, and store by id, where an
// empty text is allowed. Put_NTRIPCAST_UNAME("") therefore clears the member and leaves an empty
// item, which reads as absent and is not saved; PutCfg by name would refuse the same text.
#define RX_CFG_SETTER_PUT_ONLY(...) __VA_ARGS__
// A setter here would need a parameter of type const void&, which the language does not have.
// Callers use PutCfg by name or id, and the type they pass shapes the stored text: the int 10
// becomes "10", the double 10.0 becomes "10.0000000000".
#define RX_CFG_SETTER_BY_NAME(...)

// Expands the code only for keys of a role that has a member, is refreshed
// from the file, or has a per-key setter.
#define RX_CFG_IF_MEMBER(role, ...) RX_CFG_MEMBER_##role(__VA_ARGS__)
// The role is pasted onto the prefix, so RX_CFG_IF_REFRESHED(PUT_ONLY, code) becomes
// RX_CFG_REFRESH_PUT_ONLY(code) and then nothing. A new role needs a macro in each of the three
// families; without one, the pasted name is left in the source as an unknown identifier and the
// build fails.
#define RX_CFG_IF_REFRESHED(role, ...) RX_CFG_REFRESH_##role(__VA_ARGS__)
// Rows follow one another without separators, so the code passed in must bring its own semicolon
// or function body, and a dropped row leaves nothing behind. For REF_LAT, CACHED_PUT selects
// RX_CFG_SETTER_CACHED_PUT, and CRtkCfg gets bool Put_REF_LAT(const double& value), which calls
// putCached with id 0x1800.
#define RX_CFG_IF_SETTER(role, ...) RX_CFG_SETTER_##role(__VA_ARGS__)
