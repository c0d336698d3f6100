/*
 * Translates the part number of the system information into hardware settings through constant
 * tables. Its first three characters form a number that selects model, vendor and camera
 * capability, while single characters further on select the modules. The two groups differ in how
 * they treat an unknown code: the first falls back to 0 or an empty VcCap, the second keeps the
 * value passed in.
 */
#include "config/hw_config.h"

#include "config/devinfo_format.h"
#include "field_text.h"

namespace {

template <typename Key, typename Value>
struct Code {
    Key key;
    Value value;
};

// The value the table gives for key, otherwise the given one.
template <typename Key, typename Value, std::size_t N>
constexpr Value Decode(const Code<Key, Value> (&table)[N], Key key, Value otherwise) {
    // The first match wins, so a repeated key further down a table would have no effect.
    for (const auto& entry : table) {
        if (entry.key == key) {
            return entry.value;
        }
    }
    return otherwise;
}

constexpr Code<unsigned, int> kDeviceModels[] = {
    {519, 1}, {580, 1}, {701, 1}, {711, 1}, {717, 1}, {720, 1},
    {518, 2}, {581, 2}, {598, 2}, {622, 2}, {623, 2}, {624, 2}, {626, 2}, {627, 2},
    {702, 2}, {712, 2}, {713, 2}, {715, 2}, {716, 2}, {718, 2}, {721, 2}, {722, 2},
};

constexpr Code<unsigned, int> kVendors[] = {
    {710, 1}, {700, 2}, {701, 2}, {702, 2}, {715, 3}, {716, 4},
    {718, 5}, {717, 6}, {720, 7}, {721, 8}, {626, 9}, {627, 9},
};

constexpr Code<unsigned, VcCap> kCameraCaps[] = {
    {598, {0, true}},  {622, {1, false}}, {626, {1, false}},
    {623, {2, false}}, {624, {2, true}},  {627, {2, true}},
};

// Module and baud rate are decoded as a pair, so an unknown code cannot change one without the
// other.
struct Radio {
    int module;
    int baud;
};

constexpr Code<char, Radio> kRadios[] = {
    {'1', {4, 38400}}, {'6', {4, 38400}}, {'3', {3, 38400}},  {'5', {2, 38400}},
    {'7', {5, 38400}}, {'8', {4, 115200}}, {'9', {5, 115200}},
};

constexpr Code<char, int> kImus[] = {{'1', 3}, {'2', 5}};

constexpr Code<char, int> kModems[] = {
    {'0', 10}, {'1', 3}, {'2', 2}, {'3', 1}, {'4', 9}, {'5', 4},
    {'6', 5},  {'7', 6}, {'G', 6}, {'8', 7}, {'9', 8},
};

constexpr Code<char, int> kGnssBoards[] = {{'1', 1}, {'2', 8}, {'3', 9}, {'5', 11}, {'6', 12}};

}  // namespace

// "627XYZ01234" gives 627. Reading stops at the first non-digit, so "62A" would give 62, which is
// in no table.
unsigned ProductCode(const SysInfo_tag& info) {
    return devinfo::LeadingDecimal(devinfo::Slice(devinfo::FieldText(info.partNo), 0, 3));
}

VcCap VcCapOf(unsigned productCode) { return Decode(kCameraCaps, productCode, VcCap{}); }

// Works on its own copy of current and returns it. For product 598 the model becomes 2, the vendor
// 0 because kVendors lacks that code, and the capability {0, true}.
HwConfig DecodeHwConfig(const SysInfo_tag& info, HwConfig current) {
    const unsigned product = ProductCode(info);
    current.deviceModel = Decode(kDeviceModels, product, 0);
    current.deviceVendor = Decode(kVendors, product, 0);
    current.vcCap = VcCapOf(product);

    // A part number that ends early has a NUL here, which matches no key, so the present pair is
    // kept.
    const Radio radio = Decode(kRadios, info.partNo[kPartNoRadio], Radio{current.radioModule, current.radioSBaud});
    current.radioModule = radio.module;
    current.radioSBaud = radio.baud;
    current.imuModule = Decode(kImus, info.partNo[kPartNoImu], current.imuModule);
    current.modemModule = Decode(kModems, info.partNo[kPartNoModem], current.modemModule);
    current.gnssBoard = Decode(kGnssBoards, info.partNo[kPartNoGnss], current.gnssBoard);
    return current;
}
