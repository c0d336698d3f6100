#include "cfg_key_table.h"

#include <algorithm>
#include <array>

#include "cfg_file_format.h"
#include "cfg_room.h"
#include "config/rtk_cfg_keys.h"

namespace rx::config {
namespace {

struct KeyRow {
    int id;
    std::string_view key;
};

#define RX_CFG_ROW(id, KEY, type, def, role) KeyRow{id, #KEY},
constexpr std::array kKeyTable{RX_RTK_CFG_KEYS(RX_CFG_ROW)};
#undef RX_CFG_ROW

#define RX_CFG_COUNT(id, KEY, type, def, role) +1
#define RX_CFG_COUNT_REFRESHED(id, KEY, type, def, role) RX_CFG_IF_REFRESHED(role, +1)
#define RX_CFG_COUNT_SETTERS(id, KEY, type, def, role) RX_CFG_IF_SETTER(role, +1)
static_assert(0 RX_RTK_CFG_KEYS(RX_CFG_COUNT) == 129, "the key table has 129 ids");
static_assert(0 RX_RTK_CFG_KEYS(RX_CFG_COUNT_REFRESHED) == 124, "124 keys are cached and refreshed");
static_assert(0 RX_RTK_CFG_KEYS(RX_CFG_COUNT_SETTERS) == 73, "73 keys have their own setter");
#undef RX_CFG_COUNT
#undef RX_CFG_COUNT_REFRESHED
#undef RX_CFG_COUNT_SETTERS

static_assert(std::ranges::is_sorted(kKeyTable, {}, &KeyRow::id), "rows in id order");

// The keys outside the table that the receiver reads and writes by name.
constexpr auto kKeysByName = std::to_array<std::string_view>(
    {// GNSS board and receiver
     "GNSS_BOARD", "DEV_MODEL", "RADIO_MODEL", "FORCE_GNSSUPD", "GNSSUPD_CONTINUE", "MASK_GPS", "MASK_GLO", "MASK_BDS",
     "MASK_GAL", "MASK_QZSS", "MASK_SBAS", "KORVAN_RTK", "DEBUG_RTK", "ADJUST_POS", "TEST_MODE",
     // base and corrections
     "BASE_KEEP", "NEWBAT_LAT", "NEWBAT_LON", "NEWBAT_ALT", "RTKOUT_SPEED", "CALLSIGN_ON", "CALLSIGN_ID", "CORS_VPX",
     "LOCK_TCP", "LOCK_NTRIP", "TCP_LOCKADDR", "NTRIP_LOCKADDR",
     // outputs and dumps
     "TCPCAST_ONDATA", "TCPPUSH_ONDATA", "LOGOUT_TILT", "LOGOUT_DIFF", "LOG_DUMP", "DUMP_GNSS", "DUMP_NTRIP",
     "DUMP_RADIO", "DUMP_TILT",
     // tilt and IMU
     "ANGLE_UBX", "ANGLE_UBY", "ANGLE_UBZ", "BIAS_GYROX", "BIAS_GYROY", "BIAS_GYROZ", "TILTCALIB_DATE", "TILT_STDMAX",
     "TILT_STDMIN",
     // Wi-Fi
     "WIFI_SSIDSTA", "WIFI_PASSWDSTA", "WIFI_AUTHSTA", "WIFI_DHCPSTA", "WIFI_ADDRSTA", "WIFI_MASKSTA", "WIFI_BCASTSTA",
     "WIFI_AUTHAP", "WIFI_PASSWDAP", "WIFI_AP_CHANNEL", "WIFI_AP_COUNTRY",
     // cellular modem
     "CELL_APN", "CELL_USR", "CELL_PWD", "SIM_PIN",
     // voice and battery
     "VOICE_ON", "FORCE_VOICE", "CHANGE_BAT",
     // updates, field-book login and links
     "UPGRADE_URL", "HB_LOGIN_PWD", "PEER_TIMEOUT", "CMCC_ACCOUNT_URL"});

// The same keys in name order, for lookups by name: the store looks a key
// up for every setting on every write.
constexpr auto kRowsByName = [] {
    auto rows = kKeyTable;
    std::ranges::sort(rows, {}, &KeyRow::key);
    return rows;
}();
constexpr auto kKeysByNameSorted = [] {
    auto keys = kKeysByName;
    std::ranges::sort(keys);
    return keys;
}();

constexpr size_t kKnownKeys = kKeyTable.size() + kKeysByName.size();
constexpr size_t kLongestKnownKey =
    std::max(std::ranges::max(kKeyTable, {}, [](const KeyRow& row) { return row.key.size(); }).key.size(),
             std::ranges::max(kKeysByName, {}, &std::string_view::size).size());
// "KEY=value \n" at the longest key and value.
constexpr size_t kLongestKnownSetting = kLongestKnownKey + CRtkCfg::kValueMax + 3;
static_assert(kKnownKeys * kLongestKnownSetting + kForeignShareMax <= kCfgFileMax,
              "every known setting at its longest value fits beside the foreign share");

}  // namespace

int KeyIdOf(std::string_view key) {
    const auto row = std::ranges::lower_bound(kRowsByName, key, {}, &KeyRow::key);
    return row == kRowsByName.end() || row->key != key ? 0 : row->id;
}

std::string_view KeyNameOf(int id) {
    const auto row = std::ranges::lower_bound(kKeyTable, id, {}, &KeyRow::id);
    return row == kKeyTable.end() || row->id != id ? std::string_view{} : row->key;
}

bool IsKnownKey(std::string_view key) {
    return KeyIdOf(key) != 0 || std::ranges::binary_search(kKeysByNameSorted, key);
}

}  // namespace rx::config
