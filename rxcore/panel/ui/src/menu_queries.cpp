/*
 * Produces the display text for a query id. Text finds the id in a table and calls the method
 * paired with it, handing over the id so that one method can serve several queries. The methods
 * combine stored settings, the fed-in status and questions put to the controller while the text is
 * being built, and pass their words through the language file. An empty string means there is
 * nothing to show.
 */
#include "menu_queries.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "config/korvan_util.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "menu_text.h"
#include "taskkit/gcc12_string_warnings.h"

using menu_text::Format;

namespace {

bool OneOf(long value, std::initializer_list<long> set) { return std::ranges::find(set, value) != set.end(); }

// The word of a base or rover link type; empty for none.
const char* LinkWord(long link) {
    if (OneOf(link, {2, 3, 5, 6, 11})) {
        return "network";
    }
    if (link == 1) {
        return "radio";
    }
    if (link == 4) {
        return "uart";
    }
    if (link >= 7 && link <= 10) {
        return "pda";
    }
    return "";
}

// Pairs a query id with the settings holding its address and port, as member pointers. Each id
// that the query table routes to casterAddress needs a row here, because that method uses the
// lookup result directly.
struct CasterKeys {
    int id;
    CfgText CRtkCfg::*address;
    CfgMemberOf<unsigned short> CRtkCfg::*port;
};
const CasterKeys kCasterKeys[] = {
    {3008, &CRtkCfg::KVNNET_BADDR, &CRtkCfg::KVNNET_BPORT},
    {3009, &CRtkCfg::KVNNET_RADDR, &CRtkCfg::KVNNET_RPORT},
    {3010, &CRtkCfg::CORS_RADDR, &CRtkCfg::CORS_RPORT},
};

constexpr int kWorkModeBase = 1;
constexpr int kWorkModeRover = 2;
constexpr int kWorkModeSingle = 3;
constexpr int kRadioChannelFree = 255;

}  // namespace

// clang-format off
const CMenuQueries::Entry CMenuQueries::kQueries[] = {
    {3000, &CMenuQueries::workMode},        {3001, &CMenuQueries::sats},
    {3002, &CMenuQueries::battery},         {3003, &CMenuQueries::staticRecording},
    {3004, &CMenuQueries::recordingTime},   {3005, &CMenuQueries::recordLimit},
    {3006, &CMenuQueries::height},          {3007, &CMenuQueries::serialOut},
    {3008, &CMenuQueries::casterAddress},   {3009, &CMenuQueries::casterAddress},
    {3010, &CMenuQueries::casterAddress},   {3011, &CMenuQueries::wlanMac},
    {3012, &CMenuQueries::wlanAddress},     {3013, &CMenuQueries::answerText},
    {3014, &CMenuQueries::wifiMode},        {3015, &CMenuQueries::answerText},
    {3016, &CMenuQueries::answerOnOff},     {3017, &CMenuQueries::answerOnOff},
    {3020, &CMenuQueries::answerOnOff},     {3021, &CMenuQueries::answerText},
    {3022, &CMenuQueries::signal},          {3023, &CMenuQueries::answerText},
    {3024, &CMenuQueries::simCard},         {3030, &CMenuQueries::radioOn},
    {3031, &CMenuQueries::radioChannel},    {3032, &CMenuQueries::answerText},
    {3033, &CMenuQueries::answerText},      {3034, &CMenuQueries::answerText},
    {3037, &CMenuQueries::freeFrequency},   {3038, &CMenuQueries::freeFrequency},
    {3041, &CMenuQueries::answerText},      {3042, &CMenuQueries::uhfOnly},
    {3043, &CMenuQueries::uhfOnly},         {3050, &CMenuQueries::elevationMask},
    {3060, &CMenuQueries::summary},         {3061, &CMenuQueries::solutionText},
    {3062, &CMenuQueries::satellitesInView},{3081, &CMenuQueries::answerNumber},
    {3082, &CMenuQueries::answerNumber},    {3083, &CMenuQueries::rtkQuality},
    {3090, &CMenuQueries::bluetoothMac},    {3091, &CMenuQueries::deviceName},
    {3093, &CMenuQueries::fieldBookLink},   {3100, &CMenuQueries::answerShortText},
    {3101, &CMenuQueries::answerShortText}, {3102, &CMenuQueries::softwareVersion},
    {3103, &CMenuQueries::answerShortText}, {3104, &CMenuQueries::partNumberDigits},
    {3105, &CMenuQueries::baseId},          {3106, &CMenuQueries::upgrade},
    {3120, &CMenuQueries::tiltText},        {3121, &CMenuQueries::height},
    {3130, &CMenuQueries::diskUsage},       {3131, &CMenuQueries::logDump},
};
// clang-format on

std::string CMenuQueries::Text(int id) const {
    const auto entry = std::ranges::find(kQueries, id, &Entry::id);
    // The table holds member function pointers, so the call needs an object: it runs on this
    // instance and receives the id.
    return entry == std::end(kQueries) ? std::string() : (this->*entry->answer)(id);
}

// Statuses without a key, such as 3 or 6, give an empty key. The translation of an empty key is
// empty as well, which is how the summary knows to leave the solution out.
const char* CMenuQueries::SolStatKey(int status) {
    switch (status) {
        case 0:
            return "solnone";
        case 1:
            return "solsingle";
        case 2:
            return "soldgps";
        case 4:
            return "solfixed";
        case 5:
            return "solfloat";
        case 7:
            return "solmanual";
        default:
            return "";
    }
}

const char* CMenuQueries::RtkQualKey(int level) {
    switch (level) {
        case 0:
            return "rtkfixavail";
        case 1:
            return "rtkbalanced";
        case 2:
            return "rtkaccuracy";
        default:
            return "rtknormal";
    }
}

bool CMenuQueries::HasRtkQual(int gnssBoard) { return OneOf(gnssBoard, {2, 5, 6}); }

int CMenuQueries::RtkQualLevel(int stored, int gnssBoard) {
    constexpr int kBoardDefault = 255;
    // A stored 255 on board 5 becomes 1 and reads "rtkbalanced". On board 3 it stays 255 and falls
    // to "rtknormal". Other stored levels pass through unchanged.
    return stored == kBoardDefault && HasRtkQual(gnssBoard) ? 1 : stored;
}

std::string CMenuQueries::batteryLevel() const {
    // One copy serves both the test and the text. Negative means no level, while 0 is a real
    // reading and shows "0%".
    const int percent = status_.battery;
    return percent < 0 ? tr("batoff") : std::to_string(percent) + "%";
}

// Joins mode, link, connection and static recording, each part only where it applies. In terms of
// keys, mode 2 on link 2 with the answer 1 and static mode on gives "rover network connected
// static".
RX_GCC12_STRING_WARNINGS_OFF
std::string CMenuQueries::workMode(int /*id*/) const {
    const int mode = status_.workMode;
    const bool base = mode == kWorkModeBase;
    std::string text = tr(base                      ? "base"
                          : mode == kWorkModeRover  ? "rover"
                          : mode == kWorkModeSingle ? "single"
                                                    : "idle");
    if (base || mode == kWorkModeRover) {
        const long link = base ? cfg_.BASE_LINK : cfg_.ROVER_LINK;
        if (const char* word = LinkWord(link); *word != '\0') {
            text += " " + tr(word);
        }
        // The link type goes out as the start value and the answer replaces it. If nothing
        // answers, the link itself comes back: link 2 then adds no connection word, while link 0
        // reads as disconnected.
        const std::optional<int> up = controller_.AskInt(base ? 3071 : 3070, static_cast<int>(link));
        if (up == 0) {
            text += " " + tr("disconnected");
        } else if (up == 1 && link != 1 && link != 4) {
            // Links 1 and 4 (radio and uart) mention their connection only when it is down.
            text += " " + tr("connected");
        }
    }
    // Independent of the mode, so an idle receiver can show it too.
    if (cfg_.STATIC_MODE != 0) {
        text += " " + tr("static");
    }
    return text;
}
RX_GCC12_STRING_WARNINGS_ON

std::string CMenuQueries::sats(int /*id*/) const { return std::to_string(status_.sats); }

std::string CMenuQueries::battery(int /*id*/) const { return batteryLevel(); }

std::string CMenuQueries::staticRecording(int /*id*/) const { return onOff(status_.staticOn); }

std::string CMenuQueries::recordingTime(int /*id*/) const {
    // The time is in seconds and leftover seconds are dropped: 3725 gives 62 minutes, shown as 1
    // hour 2 minutes.
    const long minutes = status_.recdTime / 60;
    if (minutes < 60) {
        return std::to_string(minutes) + tr("minute");
    }
    return std::to_string(minutes / 60) + tr("hour") + std::to_string(minutes % 60) + tr("minute");
}

std::string CMenuQueries::recordLimit(int /*id*/) const {
    return std::to_string(menu_text::ToLong(cfg_.RECORD_TIME.Get())) + " min";
}

std::string CMenuQueries::height(int id) const {
    // Shared by 3006 and 3121; any id other than 3006 reads the pole height. A height of 1.8 shows
    // as "1.8000 m".
    return Format("%.4f m", id == 3006 ? cfg_.ANT_HEIGHT.load() : cfg_.POLE_HEIGHT.load());
}

std::string CMenuQueries::serialOut(int id) const {
    const std::string answer = controller_.AskText(id);
    // A failed question and an empty answer look alike here, and both read as off.
    return answer.empty() ? tr("off") : answer;
}

std::string CMenuQueries::casterAddress(int id) const {
    const auto keys = std::ranges::find(kCasterKeys, id, &CasterKeys::id);
    const std::string address = (cfg_.*keys->address).Get();
    // The port is shown only together with an address.
    return address.empty() ? std::string() : address + ":" + std::to_string(cfg_.*keys->port);
}

std::string CMenuQueries::wlanMac(int /*id*/) const { return CUtil::GetIfaceMAC("wlan0", nullptr); }

std::string CMenuQueries::wlanAddress(int /*id*/) const { return CUtil::GetIfaceAddress("wlan0"); }

std::string CMenuQueries::answerText(int id) const { return controller_.AskText(id); }

std::string CMenuQueries::wifiMode(int /*id*/) const {
    switch (cfg_.WIFI_MODE) {
        case 1:
            return tr("STA");
        case 2:
            return tr("AP");
        default:
            return tr("off");
    }
}

std::string CMenuQueries::answerOnOff(int id) const {
    const std::optional<int> value = controller_.AskInt(id);
    // A negative result gives no text, but a question nobody answers keeps the start value 0 and
    // reads as off.
    return value ? onOff(*value != 0) : std::string();
}

std::string CMenuQueries::signal(int id) const {
    const std::optional<int> value = controller_.AskInt(id, -1);
    // An empty optional compares below 0, so a failed question and the untouched start value -1
    // both give no text. An answer of 45 shows as -75, and 0 as -120.
    return value >= 0 ? std::to_string(*value - 120) + tr("dBm") : std::string();
}

std::string CMenuQueries::simCard(int id) const {
    const std::optional<int> value = controller_.AskInt(id, -1);
    if (!value) {
        return {};
    }
    RTK_LOGD("SIMCARD: %d", *value);
    // Only 1 means inserted; 0 and other positive answers mean not inserted, and negative ones
    // leave the text empty.
    return *value == 1 ? tr("inserted") : *value >= 0 ? tr("notinserted") : std::string();
}

// Without a UHF radio the controller is not asked at all.
std::string CMenuQueries::radioOn(int id) const { return status_.uhfRadio != 0 ? answerOnOff(id) : notSupported(); }

std::string CMenuQueries::radioChannel(int id) const {
    const std::optional<int> channel = controller_.AskInt(id, -1);
    if (!channel || *channel == -1) {
        return {};
    }
    // Channel 255 is the one with a free frequency and gets a word instead of its number.
    return *channel == kRadioChannelFree ? tr("ch0freq") : std::to_string(*channel);
}

std::string CMenuQueries::freeFrequency(int id) const {
    // A local copy, so the channel list and the limit below come from the same radio state.
    const MenuRadioInfo radio = status_.Radio();
    constexpr double kZero = 0.0001;
    // The last entry decides: a frequency of practically zero there marks a radio that takes a
    // free one. An empty list passes as well, while a list ending in 450.5 reads as not supported.
    if (!radio.freqs.empty() && std::abs(radio.freqs.back()) >= kZero) {
        return tr("notsupport");
    }
    return Format("%.4f", radio.Limit(id == 3037 ? cfg_.RADIO_RFREQ : cfg_.RADIO_BFREQ));
}

// Reports only the lack of a radio; with one present the text stays empty.
std::string CMenuQueries::uhfOnly(int /*id*/) const { return status_.uhfRadio != 0 ? std::string() : notSupported(); }

std::string CMenuQueries::elevationMask(int /*id*/) const {
    const int mask = cfg_.MASK_ELEV;
    // Masks below 1 stand for the automatic mode; 15 shows as 15 with the degree word.
    return mask < 1 ? tr("automode") : std::to_string(mask) + tr("degree");
}

std::string CMenuQueries::summary(int /*id*/) const {
    std::string text = std::to_string(status_.sats);
    // The solution is fetched once and skipped when empty, so no stray space is left. In terms of
    // keys, 12 satellites, status 4 and a battery at 80 give "12 solfixed|bat80%".
    if (const std::string sol = solution(); !sol.empty()) {
        text += " " + sol;
    }
    return text + "|" + tr("bat") + batteryLevel();
}

std::string CMenuQueries::solutionText(int /*id*/) const { return solution(); }

std::string CMenuQueries::satellitesInView(int /*id*/) const {
    const auto& vis = status_.satVis;
    // The letters follow the order of the counters in satVis. Two-digit padding keeps the width
    // steady for counts up to 99.
    return Format("G%02d R%02d B%02d E%02d S%02d Q%02d", vis[0].load(), vis[1].load(), vis[2].load(), vis[3].load(),
                  vis[4].load(), vis[5].load());
}

std::string CMenuQueries::answerNumber(int id) const {
    const std::optional<int> value = controller_.AskInt(id);
    // Unlike a failed question, an unanswered one shows the start value as "0".
    return value ? std::to_string(*value) : std::string();
}

std::string CMenuQueries::rtkQuality(int /*id*/) const {
    return tr(RtkQualKey(RtkQualLevel(cfg_.RTK_QUAL, status_.gnssBoard)));
}

std::string CMenuQueries::bluetoothMac(int /*id*/) const { return CUtil::GetBluetoothMAC("hci0"); }

std::string CMenuQueries::deviceName(int /*id*/) const {
    const std::string id = status_.DeviceId();
    return id.empty() ? "MX77GNSS" : "MX77GNSS-" + id;
}

std::string CMenuQueries::fieldBookLink(int id) const {
    const std::optional<int> value = controller_.AskInt(id);
    return value ? tr(*value != 0 ? "connected" : "disconnected") : std::string();
}

std::string CMenuQueries::answerShortText(int id) const {
    // The answer may fill 32 bytes, but at most its first 23 characters are shown.
    return controller_.AskText(id, CMenuController::kShortTextAnswerBytes).substr(0, CMenuController::kShortTextUsed);
}

std::string CMenuQueries::softwareVersion(int /*id*/) const { return CKorvanUtil::GetSwVersion(); }

std::string CMenuQueries::partNumberDigits(int /*id*/) const {
    // Positions count from 0, so "ABCDEFGHIJKLMN" gives "BCDHIJKL".
    constexpr size_t kPicked[] = {1, 2, 3, 7, 8, 9, 10, 11};
    // Asks with id 3100 rather than its own id, since the digits are picked out of that answer.
    const std::string serial = answerShortText(3100);
    std::string digits;
    for (size_t at : kPicked) {
        // Positions past the end are skipped, so "ABCDE" gives just "BCD".
        if (at < serial.size()) {
            digits += serial[at];
        }
    }
    return digits;
}

std::string CMenuQueries::baseId(int /*id*/) const {
    constexpr size_t kDigits = 8;
    const std::string id = cfg_.KVNNET_BASEID.Get();
    // The result has exactly eight characters: "123" becomes "00000123", "1234567890" is cut to
    // "12345678", and an empty id gives eight zeros. Testing the length first also keeps the
    // unsigned subtraction from wrapping.
    return id.size() >= kDigits ? id.substr(0, kDigits) : std::string(kDigits - id.size(), '0') + id;
}

std::string CMenuQueries::upgrade(int id) const {
    const std::string available = status_.NewSwVer();
    if (available.empty()) {
        // Asked again each time the text is built while no new version is known. The result is not
        // read here; it shows once the status holds a version.
        controller_.Ask(id);
        return "N/A";
    }
    return tr(status_.SysSwVer() < available ? "Available" : "Updated");
}

std::string CMenuQueries::tiltText(int /*id*/) const {
    // The setting counts only where the status reports tilt; otherwise the text says not
    // supported, whatever is stored.
    return status_.tilt != 0 ? onOff(cfg_.TILT_ON != 0) : notSupported();
}

std::string CMenuQueries::diskUsage(int /*id*/) const { return std::to_string(status_.diskUsage) + "%"; }

// Read by key as text and converted, so any nonzero number counts as on.
std::string CMenuQueries::logDump(int /*id*/) const { return onOff(menu_text::ToLong(cfg("LOG_DUMP")) != 0); }
