/*
 * Connects menu items, held as XML elements, with the configuration keys named in their "cfg"
 * attribute. Loading turns stored text into an item's selection and shown value; saving walks the
 * same tree, gathers the changes of all its items into one CfgChanges and commits them together.
 * For lists and edits, the key tables map a key to a kind, and the load, store and step code
 * branches on that kind. Steps and digit edits change just the XML until a save, except that a
 * choose item with an event saves itself at once. A protocol item and the baud item right after it
 * are kept compatible, so their order in the menu matters.
 */
#include "menu_binding.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "menu_item.h"
#include "menu_queries.h"
#include "menu_text.h"

using menu_item::Attr;
using menu_item::SetSel;
using menu_item::SetValue;
using menu_text::Format;
using tinyxml2::XMLElement;

namespace {

// kPlain is the fallback for keys missing from kListKeys. Such a list can be stepped through, but
// loading and storing leave it alone.
enum class ListKind { kPlain, kRtkQual, kChannel, kProtocol, kAirBaud, kAddressList };
// The kind decides how text is padded, limited and cleaned. kText is the fallback for keys missing
// from kEditKeys and passes text through unchanged.
enum class EditKind { kText, kAddress, kPort, kBaseId, kMaskElev, kRecordTime, kHeight, kFrequency };

struct ListKey {
    const char* key;
    ListKind kind;
};
// A key marked kAddressList here must also have a row in kAddressLists, because AddressListOf
// looks it up there without a fallback.
constexpr ListKey kListKeys[] = {
    {"RTK_QUAL", ListKind::kRtkQual},         {"RADIO_BCHAN", ListKind::kChannel},
    {"RADIO_RCHAN", ListKind::kChannel},      {"RADIO_BPROT", ListKind::kProtocol},
    {"RADIO_RPROT", ListKind::kProtocol},     {"RADIO_BBAUD", ListKind::kAirBaud},
    {"RADIO_RBAUD", ListKind::kAirBaud},      {"KVNNET_BLIST", ListKind::kAddressList},
    {"KVNNET_RLIST", ListKind::kAddressList}, {"CORS_BLIST", ListKind::kAddressList},
    {"CORS_RLIST", ListKind::kAddressList},   {"TCP_BLIST", ListKind::kAddressList},
    {"TCP_RLIST", ListKind::kAddressList},
};

struct EditKey {
    const char* key;
    EditKind kind;
};
constexpr EditKey kEditKeys[] = {
    {"TEMP_KVNBADDR", EditKind::kAddress}, {"TEMP_KVNRADDR", EditKind::kAddress},
    {"TEMP_TCPBADDR", EditKind::kAddress}, {"TEMP_TCPRADDR", EditKind::kAddress},
    {"TCPPUSH_ADDR", EditKind::kAddress},  {"TEMP_KVNBPORT", EditKind::kPort},
    {"TEMP_KVNRPORT", EditKind::kPort},    {"TEMP_TCPBPORT", EditKind::kPort},
    {"TEMP_TCPRPORT", EditKind::kPort},    {"TCPCAST_PORT", EditKind::kPort},
    {"TCPPUSH_PORT", EditKind::kPort},     {"KVNNET_BASEID", EditKind::kBaseId},
    {"MASK_ELEV", EditKind::kMaskElev},    {"RECORD_TIME", EditKind::kRecordTime},
    {"ANT_HEIGHT", EditKind::kHeight},     {"POLE_HEIGHT", EditKind::kHeight},
    {"RADIO_BFREQ", EditKind::kFrequency}, {"RADIO_RFREQ", EditKind::kFrequency},
};

// The keys an address list's current entry is kept under.
struct AddressList {
    const char* list;
    const char* address;
    const char* port;
    const char* mount;  // null: no mount point
};
// The list key holds the ";"-separated choices, while the other columns hold the parts of the one
// entry in use. A null mount also means that an entry is complete with just an address and a port.
constexpr AddressList kAddressLists[] = {
    {"KVNNET_BLIST", "KVNNET_BADDR", "KVNNET_BPORT", nullptr},
    {"KVNNET_RLIST", "KVNNET_RADDR", "KVNNET_RPORT", nullptr},
    {"TCP_BLIST", "TCP_BADDR", "TCP_BPORT", nullptr},
    {"TCP_RLIST", "TCP_RADDR", "TCP_RPORT", nullptr},
    {"CORS_BLIST", "CORS_BADDR", "CORS_BPORT", "CORS_BMOUNT"},
    {"CORS_RLIST", "CORS_RADDR", "CORS_RPORT", "CORS_RMOUNT"},
};

// Stored in place of a list index when the chosen channel has a frequency of about zero. It is
// also the number shown for such a channel.
constexpr int kFreeChannel = 255;
constexpr int kRadioProtocolKeyId = 0x1224;
// Frequencies are doubles, so anything closer to zero than this counts as zero instead of testing
// for equality.
constexpr double kZeroFrequency = 0.0001;
constexpr int kMaxMaskElev = 90;
// Unsigned like the parsed groups, since std::min needs both arguments to have the same type.
constexpr unsigned kMaxAddressPart = 255;

// Linear search that returns the row's kind, or `otherwise` when no row matches. The std::string
// on the left makes == compare the characters and not the pointers.
template <class Table>
auto KindOf(const Table& table, const std::string& key, decltype(table[0].kind) otherwise) {
    const auto entry = std::ranges::find_if(table, [&key](const auto& row) { return key == row.key; });
    return entry == std::end(table) ? otherwise : entry->kind;
}

ListKind ListKindOf(const std::string& key) { return KindOf(kListKeys, key, ListKind::kPlain); }
EditKind EditKindOf(const std::string& key) { return KindOf(kEditKeys, key, EditKind::kText); }

// The key must be in kAddressLists: the search result is dereferenced without a check for the end.
// Callers get here after ListKindOf has returned kAddressList for the same key.
const AddressList& AddressListOf(const std::string& key) {
    return *std::ranges::find_if(kAddressLists, [&key](const AddressList& list) { return key == list.list; });
}

bool Contains(const std::vector<int>& values, int value) { return std::ranges::find(values, value) != values.end(); }

// The entry after `value` in the list, wrapping; the first when absent.
template <class Value>
Value NextOf(const std::vector<Value>& values, const Value& value) {
    // The list must not be empty, as front() is used both for wrapping and for an absent value.
    // With {4, 8, 9}, 8 gives 9, 9 gives 4 and 5 gives 4.
    const auto at = std::ranges::find(values, value);
    return at == values.end() || at + 1 == values.end() ? values.front() : *(at + 1);
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> entries;
    for (int n = 0, count = CUtil::GetMaxFiled(text, ";"); n < count; ++n) {
        entries.push_back(CUtil::GetField(text, n, ";"));
    }
    return entries;
}

// A port as digits without leading zeros (0 stays "0").
std::string StripLeadingZeros(std::string port) {
    CUtil::TrimLeft(port, "0");
    return port.empty() ? "0" : port;
}

// Pads each group to three digits, so that every digit position exists for RaiseDigit to work on.
// Groups that can't be parsed keep the preset 100, which also makes empty text four groups of 100.
// A group of 7 becomes 007 and 300 is cut to 255.
std::string FormatAddress(const std::string& text) {
    unsigned parts[4] = {100, 100, 100, 100};
    if (!text.empty()) {
        std::sscanf(text.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
    }
    for (unsigned& part : parts) {
        part = std::min(part, kMaxAddressPart);
    }
    return Format("%03d.%03d.%03d.%03d", parts[0], parts[1], parts[2], parts[3]);
}

// Expects a digit and wraps from 9 to 0 without a carry, so ten calls lead back to the starting
// digit. RaiseDigit relies on this to end its search.
char Raised(char digit) { return digit == '9' ? '0' : static_cast<char>(digit + 1); }

// The number of the dotted group that holds position pos.
unsigned AddressPartAt(const std::string& text, size_t pos) {
    // The search runs backwards from pos, so it finds the dot in front of the group; the first
    // group has none and starts at 0. strtoul then stops at the next dot or at the end of the
    // text.
    const size_t begin = text.rfind('.', pos);
    const size_t start = begin == std::string::npos ? 0 : begin + 1;
    return static_cast<unsigned>(std::strtoul(text.c_str() + start, nullptr, 10));
}

}  // namespace

long CMenuBinding::cfgNumber(const std::string& key) const { return menu_text::ToLong(cfg(key)); }

bool CMenuBinding::hasRtkQual() const { return CMenuQueries::HasRtkQual(status_.gnssBoard); }

// Returns -1 for a null item or a failed commit, otherwise 0. An item with a "cfg" key is treated
// as a leaf, and one without a key is a container whose children are visited in document order.
// That order matters when loading, because a baud item reads the selection of the protocol item
// before it.
int CMenuBinding::Update(XMLElement* item, bool load) {
    if (item == nullptr) {
        return -1;
    }
    if (!load) {
        // The whole subtree is collected first and committed once, so a page of items goes to the
        // configuration as a single set of changes.
        CfgChanges changes;
        Store(item, changes);
        return cfg_.Commit(changes) ? 0 : -1;
    }
    const std::string key = Attr(item, "cfg");
    if (key.empty()) {
        for (XMLElement* child = item->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
            Update(child, load);
        }
        return 0;
    }
    // The bool parameter hides the member function of the same name, hence the explicit this.
    this->load(item, key);
    return 0;
}

// Walks the tree and adds to `changes` without committing; the commit is left to Update. The
// lowercase store handles a single item that has a key.
void CMenuBinding::Store(XMLElement* item, CfgChanges& changes) {
    const std::string key = Attr(item, "cfg");
    if (key.empty()) {
        for (XMLElement* child = item->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
            Store(child, changes);
        }
        return;
    }
    store(item, key, changes);
}

// Finds the option for a stored value by number and not by text, so a stored "5" matches an option
// written "5.0". Empty text, an item of another type and a value without a matching option all
// give index 0.
int CMenuBinding::ChooseIndex(const XMLElement* item, const std::string& valueText) {
    if (valueText.empty() || !menu_item::IsType(item, "choose")) {
        return 0;
    }
    const double value = menu_text::ToDouble(valueText);
    for (const XMLElement* option = item->FirstChildElement(); option != nullptr;
         option = option->NextSiblingElement()) {
        if (std::abs(option->DoubleAttribute("value") - value) < 0.001) {
            return option->IntAttribute("index");
        }
    }
    return 0;
}

// The reverse of ChooseIndex: returns the option's text as written in the menu, or an empty string
// if no option has that index. An option without an "index" attribute counts as -1, so callers
// must rule out a selection of -1 themselves.
std::string CMenuBinding::ChooseValue(const XMLElement* item, int index) {
    for (const XMLElement* option = item->FirstChildElement(); option != nullptr;
         option = option->NextSiblingElement()) {
        if (option->IntAttribute("index", -1) == index) {
            return Attr(option, "value");
        }
    }
    return {};
}

void CMenuBinding::load(XMLElement* item, const std::string& key) {
    if (menu_item::IsType(item, "choose")) {
        loadChoose(item, key);
    } else if (menu_item::IsType(item, "list")) {
        loadList(item, key);
    } else if (menu_item::IsType(item, "edit")) {
        loadEdit(item, key);
    }
}

void CMenuBinding::store(XMLElement* item, const std::string& key, CfgChanges& changes) {
    if (menu_item::IsType(item, "choose")) {
        const int sel = menu_item::Sel(item);
        const std::string value = ChooseValue(item, sel);
        // A selection of -1 means that nothing is chosen, as loadChoose sets for VOICE_ON when
        // there is no voice. Skipping it leaves the stored setting as it was.
        if (sel != -1 && !value.empty()) {
            changes.PutCfg(key, value);
        }
    } else if (menu_item::IsType(item, "list")) {
        storeList(item, key, changes);
    } else if (menu_item::IsType(item, "edit")) {
        storeEdit(item, key, changes);
    }
}

void CMenuBinding::loadChoose(XMLElement* item, const std::string& key) {
    const std::string value = cfg(key);
    const int board = status_.gnssBoard;
    // Device limits come before the stored value: the first branch shows no selection and the
    // WIFI_MODE branch shows index 2, whatever the configuration says. StepChoose repeats both
    // rules, so a change here has to be made there too.
    if (key == "VOICE_ON" && status_.voice == 0) {
        SetSel(item, -1);
    } else if (key == "BASE_FMT" && (board == 1 || board == 8)) {
        if (!value.empty()) {
            const long format = menu_text::ToLong(value);
            // On these boards the stored number itself is used as the selection, without
            // ChooseIndex, except that 1 becomes 3.
            SetSel(item, format == 1 ? 3 : static_cast<int>(format));  // CMR+ shows as its neighbour
        }
    } else if (key == "WIFI_MODE" && status_.wifiByApp == 0) {
        SetSel(item, 2);
    } else if (!value.empty()) {
        SetSel(item, ChooseIndex(item, value));
    }
}

// What the selection means depends on the kind. For a channel it is an index into the frequency
// list, but for a protocol or baud it is the value itself, and stepping and storing depend on the
// same meaning.
void CMenuBinding::loadList(XMLElement* item, const std::string& key) {
    const MenuRadioInfo radio = status_.Radio();
    switch (ListKindOf(key)) {
        case ListKind::kRtkQual: {
            const int level = CMenuQueries::RtkQualLevel(static_cast<int>(cfgNumber(key)), status_.gnssBoard);
            SetSel(item, level);
            SetValue(item, lang_.Text(CMenuQueries::RtkQualKey(level)));
            break;
        }
        case ListKind::kChannel: {
            const long stored = cfgNumber(key);
            // Without a frequency list there is nothing to check the stored number against, so it
            // is kept as the selection and the item shows the free-channel text.
            if (radio.freqs.empty()) {
                SetSel(item, static_cast<int>(stored));
                showChannel(item, static_cast<int>(stored), radio);
                break;
            }
            const long last = static_cast<long>(radio.freqs.size()) - 1;
            // The stored 255 stands for the last list entry, and other numbers outside the list
            // fall back to 0. With 8 frequencies, 255 gives 7, 3 stays 3 and 9 gives 0.
            const long channel = stored == kFreeChannel ? last : stored >= 0 && stored <= last ? stored : 0;
            SetSel(item, static_cast<int>(channel));
            showChannel(item, static_cast<int>(channel), radio);
            break;
        }
        case ListKind::kProtocol: {
            int protocol = static_cast<int>(cfgNumber(key));
            // A value that the radio doesn't list is replaced by the first one it does. An empty
            // list means no check, so the stored value is shown as it is.
            if (!radio.prots.empty() && !Contains(radio.prots, protocol)) {
                protocol = radio.prots.front();
            }
            SetSel(item, protocol);
            SetValue(item, CRtkCfg::GetValStr(kRadioProtocolKeyId, protocol));
            break;
        }
        case ListKind::kAirBaud: {
            int baud = static_cast<int>(cfgNumber(key));
            if (!radio.airBauds.empty() && !Contains(radio.airBauds, baud)) {
                baud = radio.airBauds.front();
            }
            // The baud is matched to the protocol through that item's selection, which must
            // already be loaded. This holds when Update walks their common parent, and it applies
            // only if the protocol item is the direct neighbour.
            const XMLElement* previous = item->PreviousSiblingElement();
            if (previous != nullptr && ListKindOf(Attr(previous, "cfg")) == ListKind::kProtocol) {
                baud = controller_.FitBaud(menu_item::Sel(previous), baud);
            }
            SetSel(item, baud);
            SetValue(item, std::to_string(baud));
            break;
        }
        case ListKind::kAddressList:
            loadAddressList(item, key);
            break;
        case ListKind::kPlain:
            break;
    }
}

void CMenuBinding::showChannel(XMLElement* item, int channel, const MenuRadioInfo& radio) {
    // The sign is tested before the cast, as a negative channel would otherwise turn into a huge
    // index. An index outside the list is shown like a channel with zero frequency: 255 and a
    // translated text.
    const bool known = channel >= 0 && static_cast<size_t>(channel) < radio.freqs.size();
    if (!known || std::abs(radio.freqs[static_cast<size_t>(channel)]) < kZeroFrequency) {
        SetValue(item, std::to_string(kFreeChannel) + " " + lang_.Text("ch0freq"));
        return;
    }
    SetValue(item, Format("%d %f", channel, radio.freqs[static_cast<size_t>(channel)]));
}

void CMenuBinding::loadAddressList(XMLElement* item, const std::string& key) {
    // A value already in the item wins over the configuration, so an entry picked with StepList
    // survives another load.
    if (menu_item::HasAttr(item, "value")) {
        return;
    }
    const AddressList& list = AddressListOf(key);
    const std::string address = cfg(list.address);
    const std::string port = cfg(list.port);
    const std::string mount = list.mount != nullptr ? cfg(list.mount) : std::string();
    std::string value;
    // The entry in use is shown only if all its parts are present, in the form host:2101 or
    // host:2101/mount. Otherwise the first entry of the stored list is offered.
    if (!address.empty() && !port.empty() && (list.mount == nullptr || !mount.empty())) {
        value = address + ":" + port + (list.mount != nullptr ? "/" + mount : std::string());
    } else {
        value = CUtil::GetField(cfg(key), 0, ";");
    }
    if (!value.empty()) {
        SetValue(item, value);
    }
}

// Numbers are padded to a fixed width because RaiseDigit changes digits in place and can't add
// any: the digits that may be edited are the ones put here.
void CMenuBinding::loadEdit(XMLElement* item, const std::string& key) {
    const std::string text = cfg(key);
    std::string value;
    switch (EditKindOf(key)) {
        case EditKind::kAddress:
            value = FormatAddress(text);
            break;
        case EditKind::kPort:
            // An empty setting shows as 01000, and 2101 as 02101. The cast to 16 bits keeps the
            // number within five digits.
            value = Format("%05u", text.empty() ? 1000U
                                                : static_cast<unsigned>(
                                                      static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 10))));
            break;
        case EditKind::kBaseId:
            value = Format("%08lu", std::strtoul(text.c_str(), nullptr, 10));
            break;
        case EditKind::kMaskElev:
            // Only the upper end is limited: 5 shows as 05 and 120 as 90.
            value = Format("%02d", static_cast<int>(std::min<long>(menu_text::ToLong(text), kMaxMaskElev)));
            break;
        case EditKind::kRecordTime:
            value = Format("%04d", static_cast<int>(menu_text::ToLong(text)));
            break;
        case EditKind::kHeight:
            value = Format("%01.04lf", menu_text::ToDouble(text));
            break;
        case EditKind::kFrequency:
            // The stored frequency goes through the radio's Limit before it is shown, so the text
            // may differ from the configuration until the item is saved.
            value = Format("%03.04lf", status_.Radio().Limit(menu_text::ToDouble(text)));
            break;
        case EditKind::kText:
            value = text;
            break;
    }
    // Only plain text can be empty here. The item's value is then left as it was and not cleared.
    if (!value.empty()) {
        SetValue(item, value);
    }
}

void CMenuBinding::storeList(XMLElement* item, const std::string& key, CfgChanges& changes) {
    const MenuRadioInfo radio = status_.Radio();
    const int sel = menu_item::Sel(item);
    switch (ListKindOf(key)) {
        case ListKind::kRtkQual:
            changes.PutCfg(key, sel);
            break;
        case ListKind::kChannel: {
            if (radio.freqs.empty()) {
                break;  // nothing to choose from: the stored channel stays
            }
            // A selection outside the list is stored as the first channel. The chosen entry's
            // frequency then decides what is written: index 7 with a frequency of 0 is stored as
            // 255, while index 3 with a real frequency is stored as 3.
            const bool inList = sel >= 0 && static_cast<size_t>(sel) < radio.freqs.size();
            const int channel = inList ? sel : 0;
            const bool free = std::abs(radio.freqs[static_cast<size_t>(channel)]) < kZeroFrequency;
            changes.PutCfg(key, free ? kFreeChannel : channel);
            break;
        }
        case ListKind::kProtocol:
        case ListKind::kAirBaud: {
            const std::vector<int>& values = ListKindOf(key) == ListKind::kProtocol ? radio.prots : radio.airBauds;
            // The selection is the value itself, so it is checked by searching the list and not by
            // its size. If the radio lists no values, the stored setting stays.
            if (!values.empty()) {
                changes.PutCfg(key, Contains(values, sel) ? sel : values.front());
            }
            break;
        }
        case ListKind::kAddressList:
            storeAddressList(item, key, changes);
            break;
        case ListKind::kPlain:
            break;
    }
}

// Splits host:2101/mount into its parts and writes them to the keys of the entry in use. The list
// of choices under `key` itself is not changed.
void CMenuBinding::storeAddressList(XMLElement* item, const std::string& key, CfgChanges& changes) {
    const AddressList& list = AddressListOf(key);
    const std::string value = Attr(item, "value");
    std::string address = CUtil::GetField(value, 0, ":/");
    CUtil::TrimUriStr(address);
    std::string port = CUtil::GetField(value, 1, ":/");
    const std::string mount = CUtil::GetField(value, 2, ":/");
    // An incomplete entry writes nothing at all, so an address is never stored next to the port or
    // mount point of another entry.
    if (address.empty() || port.empty() || (list.mount != nullptr && mount.empty())) {
        return;
    }
    changes.PutCfg(list.address, address);
    changes.PutCfg(list.port, StripLeadingZeros(port));
    if (list.mount != nullptr) {
        changes.PutCfg(list.mount, mount);
    }
}

void CMenuBinding::storeEdit(XMLElement* item, const std::string& key, CfgChanges& changes) {
    // An item that was never given a value has nothing to save. An empty value is also skipped
    // further down, so emptying a field doesn't clear its setting.
    if (!menu_item::HasAttr(item, "value")) {
        return;
    }
    std::string value = Attr(item, "value");
    switch (EditKindOf(key)) {
        case EditKind::kAddress:
            CUtil::TrimUriStr(value);
            break;
        // Removes the padding added by loadEdit, so 02101 is stored as 2101. Kinds without a case
        // here, such as the base id, are stored with their leading zeros.
        case EditKind::kPort:
            value = StripLeadingZeros(value);
            break;
        default:
            break;
    }
    if (!value.empty()) {
        changes.PutCfg(key, value);
    }
}

// Moves to the next option and returns the item's event code, or 0 if it has none or saving
// failed. Items without an event keep the new selection in the XML until a later Update saves it.
int CMenuBinding::StepChoose(XMLElement* item) {
    const std::string key = Attr(item, "cfg");
    const int board = status_.gnssBoard;
    if (key == "VOICE_ON" && status_.voice == 0) {
        SetSel(item, -1);
    } else if (key == "WIFI_MODE" && status_.wifiByApp == 0) {
        SetSel(item, 2);
    } else {
        std::vector<const XMLElement*> options;
        for (const XMLElement* option = item->FirstChildElement(); option != nullptr;
             option = option->NextSiblingElement()) {
            options.push_back(option);
        }
        const bool skipCmrPlus = key == "BASE_FMT" && (board == 1 || board == 8);
        const int sel = menu_item::Sel(item);
        auto at = std::ranges::find_if(
            options, [sel](const XMLElement* option) { return option->IntAttribute("index", -1) == sel; });
        // The number of tries is limited to one round, so the loop ends even if every option is
        // skipped. An unknown selection starts at the first option. With options A, CMR+ and B and
        // A selected, the first try lands on CMR+ and the second on B.
        for (size_t tries = 0; tries < options.size(); ++tries) {
            at = at == options.end() || at + 1 == options.end() ? options.begin() : at + 1;
            if (!skipCmrPlus || menu_item::OptionText(*at) != "CMR+") {
                break;
            }
            RTK_LOGD("CMR+ not supported by this device, skip.");
        }
        // `at` is still at the end only when the item has no options.
        if (at != options.end()) {
            SetSel(item, (*at)->IntAttribute("index"));
        }
    }
    const int event = item->IntAttribute("event", 0);
    if (event == 0) {
        return 0;
    }
    // If the save fails, the item is loaded again so that the menu shows the stored setting and
    // not the rejected one. Returning 0 also keeps the caller from acting on the event.
    if (Update(item, false) != 0) {
        RTK_LOGE("menu value of %s not saved", key.c_str());
        Update(item, true);
        return 0;
    }
    cfg_.UpdateCache();
    return event;
}

void CMenuBinding::StepList(XMLElement* item) {
    const std::string key = Attr(item, "cfg");
    const MenuRadioInfo radio = status_.Radio();
    switch (ListKindOf(key)) {
        case ListKind::kRtkQual:
            stepRtkQual(item);
            break;
        case ListKind::kChannel:
            if (!radio.freqs.empty()) {
                // The size is cast to int so that the remainder is signed; max then turns a
                // negative result into 0. With 8 frequencies, 7 wraps to 0 and a selection of -1
                // also goes to 0.
                const int next = (menu_item::Sel(item) + 1) % static_cast<int>(radio.freqs.size());
                SetSel(item, std::max(next, 0));
                showChannel(item, std::max(next, 0), radio);
            }
            break;
        case ListKind::kProtocol:
            stepProtocol(item, radio);
            break;
        case ListKind::kAirBaud:
            stepAirBaud(item, radio);
            break;
        // Address lists and plain lists step through the text entries stored under the key. The
        // current place is found by comparing the shown value, so a value that isn't in the list
        // leads to the first entry.
        default: {
            const std::vector<std::string> entries = SplitList(cfg(key));
            if (!entries.empty()) {
                SetValue(item, NextOf(entries, Attr(item, "value")));
            }
            break;
        }
    }
}

void CMenuBinding::stepRtkQual(XMLElement* item) {
    constexpr int kBoardDefault = 255;
    // Boards without this setting get 255 at every step. On the others the levels go round as 2,
    // 1, 0 and back to 2, and any other selection, 255 included, enters at 1.
    int level = kBoardDefault;
    if (hasRtkQual()) {
        switch (menu_item::Sel(item)) {
            case 0:
                level = 2;
                break;
            case 2:
                level = 1;
                break;
            case 1:
                level = 0;
                break;
            default:
                level = 1;
                break;
        }
    }
    SetSel(item, level);
    SetValue(item, lang_.Text(CMenuQueries::RtkQualKey(level)));
}

void CMenuBinding::stepProtocol(XMLElement* item, const MenuRadioInfo& radio) {
    if (radio.prots.empty()) {
        return;
    }
    const int protocol = NextOf(radio.prots, menu_item::Sel(item));
    SetSel(item, protocol);
    SetValue(item, CRtkCfg::GetValStr(kRadioProtocolKeyId, protocol));
    // A new protocol may not go with the baud already chosen, so the baud item right after this
    // one is adjusted at once. Its selection and text have to change together, as one is stored
    // and the other is shown.
    XMLElement* baudItem = item->NextSiblingElement();
    if (baudItem != nullptr && ListKindOf(Attr(baudItem, "cfg")) == ListKind::kAirBaud) {
        const int baud = menu_item::Sel(baudItem);
        const int fitted = controller_.FitBaud(protocol, baud);
        if (fitted != baud) {
            SetSel(baudItem, fitted);
            SetValue(baudItem, std::to_string(fitted));
        }
    }
}

void CMenuBinding::stepAirBaud(XMLElement* item, const MenuRadioInfo& radio) {
    if (radio.airBauds.empty()) {
        return;
    }
    int baud = NextOf(radio.airBauds, menu_item::Sel(item));
    const XMLElement* protocolItem = item->PreviousSiblingElement();
    if (protocolItem != nullptr && ListKindOf(Attr(protocolItem, "cfg")) == ListKind::kProtocol) {
        // The next baud in the list is only a proposal; FitBaud has the last word for the chosen
        // protocol, so the result can differ from the next entry.
        baud = controller_.FitBaud(menu_item::Sel(protocolItem), baud);
    }
    SetSel(item, baud);
    SetValue(item, std::to_string(baud));
}

// Raises one digit of the shown value in place, leaving the length and the other digits alone. A
// position past the end or on a dot does nothing.
void CMenuBinding::RaiseDigit(XMLElement* item, size_t pos) {
    std::string text = Attr(item, "value");
    if (pos >= text.size() || std::isdigit(static_cast<unsigned char>(text[pos])) == 0) {
        return;
    }
    const std::string key = Attr(item, "cfg");
    const char start = text[pos];
    text[pos] = Raised(start);
    if (EditKindOf(key) == EditKind::kAddress) {
        // The limit applies to the whole group and not to the digit: raising the first digit of
        // 199 would give 299, so it becomes 099.
        if (AddressPartAt(text, pos) > kMaxAddressPart) {
            text[pos] = '0';
        }
        SetValue(item, text);
        return;
    }
    const MenuRadioInfo radio = status_.Radio();
    // For frequencies, the range reported by the radio replaces the item's own "min" and "max"
    // attributes. Without such a range, each limit applies only if its attribute is present.
    const bool radioRange = EditKindOf(key) == EditKind::kFrequency && radio.HasRange();
    const bool hasMax = radioRange || menu_item::HasAttr(item, "max");
    const bool hasMin = radioRange || menu_item::HasAttr(item, "min");
    const double max = radioRange ? radio.maxFreq : item->DoubleAttribute("max");
    const double min = radioRange ? radio.minFreq : item->DoubleAttribute("min");
    if (hasMax && menu_text::ToDouble(text) > max) {
        text[pos] = '0';
    }
    // Goes on raising the digit until the value reaches the minimum. With limits 410 and 470,
    // raising the 7 in 470.0000 gives 480, which is reset to 400 and then raised to 410.0000. The
    // test against `start` ends the loop after a full round when no digit reaches the minimum,
    // which leaves the text unchanged.
    while (hasMin && menu_text::ToDouble(text) < min && text[pos] != start) {
        text[pos] = Raised(text[pos]);
    }
    SetValue(item, text);
}
