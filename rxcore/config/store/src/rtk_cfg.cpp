/*
 * Keeps the receiver's settings as an item list in memory, with typed members as a cache of the
 * values. Construction sets defaults, loads the files and refreshes the cache. The put and remove
 * helpers change only the list: members follow through UpdateCache or a change's own setter, and
 * the files through a save. Commit works on a copy of the list and adopts it only once it is
 * saved. The mutex guards list and save state; saveCfg, initCache and updateCache do not take it
 * themselves, so their callers hold it, except in the constructor.
 */
#include "config/rtk_cfg.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "cfg_file_format.h"
#include "cfg_files.h"
#include "cfg_key_table.h"
#include "cfg_room.h"
#include "config/cfg_changes.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"

using rx::config::kMakerCasterHost;
using rx::config::kMakerCasterList;
using rx::config::kNoDefault;
using rx::config::kPlaceholderAddress;

namespace {

constexpr const char* kCfgPath = "/data/misc/korvan/rtk.conf";

// Keys whose values survive a reset: what hardware this receiver has.
constexpr std::array<const char*, 3> kHardwareKeys = {"GNSS_BOARD", "DEV_MODEL", "RADIO_MODEL"};

// Keys whose values never reach the log: any holding one of these, in any
// case.
constexpr std::array<std::string_view, 5> kSecretKeyParts = {"PASS", "PWD", "PSK", "PIN", "SECRET"};

void SetDefault(CfgText& member, const char* text) { member.Set(text); }
template <class Number, class Value>
    requires std::is_arithmetic_v<Value>
void SetDefault(std::atomic<Number>& member, Value value) {
    member = static_cast<Number>(value);
}
template <class Member>
void SetDefault(Member&, rx::config::NoDefault) {}

// A comment the file reads back as one.
std::string AsComment(std::string comment) {
    // An empty comment stays empty, which tells Upsert to keep the stored one; "; base" becomes
    // "#; base".
    if (!comment.empty() && comment.front() != '#') {
        comment.insert(comment.begin(), '#');
    }
    return comment;
}

// Whether the file can hold `fresh` in place of `old` (null: appended): it
// stays within what the start reads, and what is not a known setting grows
// no further than its share.
bool Fits(const std::vector<CfgItem_t>& items, const CfgItem_t* old, const CfgItem_t& fresh) {
    using rx::config::ForeignSize;
    using rx::config::RenderedSize;
    // The old item is counted in the total, so it comes off before the new one is added: in a file
    // of 1000 bytes, a 30-byte item replacing a 20-byte one gives 1010.
    const size_t size = RenderedSize(items) - (old != nullptr ? RenderedSize(*old) : 0) + RenderedSize(fresh);
    if (size > rx::config::kCfgFileMax) {
        RTK_LOGW("refused a value for %s: the configuration file would grow to %zu bytes, more than the start reads",
                 fresh.key.c_str(), size);
        return false;
    }
    const size_t foreignOld = old != nullptr ? ForeignSize(*old) : 0;
    // A write that does not enlarge the foreign part needs no sum. A known setting with a value
    // and no comment has a foreign size of 0 and passes here.
    if (ForeignSize(fresh) <= foreignOld) {
        return true;
    }
    const size_t foreign = rx::config::ForeignShare(items) - foreignOld + ForeignSize(fresh);
    if (foreign > rx::config::kForeignShareMax) {
        RTK_LOGW(
            "refused a value for %s: what is no known setting would take %zu bytes of the configuration file, "
            "more than its share of %zu",
            fresh.key.c_str(), foreign, rx::config::kForeignShareMax);
        return false;
    }
    return true;
}

// Updates the first item that matches, else appends the new one; false,
// nothing changed, when the file could not hold it.
template <class Match>
bool Upsert(std::vector<CfgItem_t>& items, Match match, CfgItem_t fresh) {
    const auto item = std::ranges::find_if(items, match);
    const bool found = item != items.end();
    // No comment given means the stored one is kept. It is filled in before Fits, so that its
    // bytes are counted.
    if (found && fresh.comment.empty()) {
        fresh.comment = item->comment;
    }
    if (!Fits(items, found ? &*item : nullptr, fresh)) {
        return false;
    }
    // A found item keeps its place, id and key. A new one goes to the end, where the trim, which
    // starts at the front, reaches it last.
    if (found) {
        item->value = std::move(fresh.value);
        item->comment = std::move(fresh.comment);
    } else {
        items.push_back(std::move(fresh));
    }
    return true;
}

bool Storable(std::string_view key, std::string_view value, std::string_view comment) {
    // A string_view need not end in a null byte, so the log prints the key by length, which "%.*s"
    // takes as an int.
    const int keyLength = static_cast<int>(key.size());
    if (!rx::config::KeyFits(key) || !rx::config::ValueFits(value) || !rx::config::CommentFits(comment)) {
        RTK_LOGW("refused a value for %.*s: its text cannot be kept in the configuration file", keyLength, key.data());
        return false;
    }
    if (value.size() > CRtkCfg::kValueMax) {
        RTK_LOGW("refused a value for %.*s: %zu characters, more than %zu", keyLength, key.data(), value.size(),
                 CRtkCfg::kValueMax);
        return false;
    }
    return true;
}

// Every write keeps what is no known setting within its share.
void KeepForeignShare(std::vector<CfgItem_t>& items) {
    if (const size_t trimmed = rx::config::TrimForeignShare(items); trimmed > 0) {
        RTK_LOGW("dropped %zu lines of what is no known setting, the oldest, past its share of %zu bytes", trimmed,
                 rx::config::kForeignShareMax);
    }
}

// PutCfg by name on an item list.
bool PutByName(std::vector<CfgItem_t>& items, const std::string& key, std::string text, std::string comment) {
    if (key.empty() || text.empty() || !Storable(key, text, comment)) {
        return false;
    }
    return Upsert(items, [&key](const CfgItem_t& item) { return item.key == key; },
                  {CRtkCfg::GetCfgID(key), key, std::move(text), AsComment(std::move(comment))});
}

// PutCfg by id on an item list.
bool PutById(std::vector<CfgItem_t>& items, int id, std::string text, std::string comment) {
    const std::string_view key = rx::config::KeyNameOf(id);
    // An id outside the table has no name and is refused. An empty text is not turned away by this
    // method itself, unlike in PutByName.
    if (key.empty() || !Storable(key, text, comment)) {
        return false;
    }
    return Upsert(items, [id](const CfgItem_t& item) { return item.id == id; },
                  {id, std::string(key), std::move(text), AsComment(std::move(comment))});
}

// RemoveCfg on an item list.
bool RemoveByName(std::vector<CfgItem_t>& items, const std::string& key) {
    if (key.empty()) {
        return false;
    }
    const auto item = std::ranges::find(items, key, &CfgItem_t::key);
    if (item == items.end()) {
        return false;
    }
    items.erase(item);
    return true;
}

}  // namespace

CRtkCfg* CRtkCfg::GetInstance() {
    // Built at the first call and destroyed at normal program exit, when the destructor saves the
    // list.
    static CRtkCfg instance;
    return &instance;
}

CRtkCfg::CRtkCfg() {
    // Defaults go in before the load, because updateCache leaves a member alone when its key has
    // no stored value.
    initCache();
    path_ = rx::SysPath(kCfgPath);
    rx::config::CfgLoad load = rx::config::LoadCfgFiles(path_);
    items_ = std::move(load.items);
    keepFilesAtExit_ = load.keepAtExit;
    unreadableFiles_ = std::move(load.unreadable);
    // Both marks start as the mark of the loaded text; the copy must come before the move.
    loadedMark_ = load.mark;
    savedMark_ = std::move(load.mark);
    updateCache();
}

// Files that are there but gave no setting are not overwritten at exit: a
// damaged store must not empty its good copy too.
CRtkCfg::~CRtkCfg() {
    std::lock_guard lock(mutex_);
    if (!keepFilesAtExit_) {
        saveCfg(items_);
    }
}

void CRtkCfg::initCache() {
// The table expands this for its keys, and the SetDefault overload follows from the arguments:
// text is set, a number is cast to the atomic's type, and NoDefault leaves the member alone.
#define RX_CFG_INIT(id, KEY, type, def, role) RX_CFG_IF_MEMBER(role, SetDefault(KEY, def);)
    RX_RTK_CFG_KEYS(RX_CFG_INIT)
#undef RX_CFG_INIT
}

void CRtkCfg::updateCache() {
    const auto valueOf = [this](int id) {
        const auto item = std::ranges::find(items_, id, &CfgItem_t::id);
        return item == items_.end() ? std::string() : item->value;
    };
    const auto refresh = [&valueOf]<class Member>(Member& member, int id) {
        const std::string text = valueOf(id);
        // A missing item and an empty value both leave the member as it is. Removing a key
        // therefore does not bring its default back here; initCache does that.
        if (text.empty()) {
            return;
        }
        // The text is parsed into a plain local first, so an atomic member changes in a single
        // store and its readers see no value in between.
        typename Member::value_type value{};
        rx::config::ParseCfgValue(text, value);
        if constexpr (std::is_same_v<Member, CfgText>) {
            member.Set(std::move(value));
        } else {
            member = value;
        }
    };
#define RX_CFG_REFRESH(id, KEY, type, def, role) RX_CFG_IF_REFRESHED(role, refresh(KEY, id);)
    RX_RTK_CFG_KEYS(RX_CFG_REFRESH)
#undef RX_CFG_REFRESH
}

void CRtkCfg::UpdateCache() {
    std::lock_guard lock(mutex_);
    updateCache();
}

// Writes the items to the files; the caller holds the mutex. With a companion, the mark of the new
// text goes to Ahead before the files are touched, and a false from it stops the save. Settled
// follows a save that succeeded. Withdraw is called only if Ahead had agreed and the save failed
// afterwards, so a companion that refused is not asked to undo anything.
bool CRtkCfg::saveCfg(const std::vector<CfgItem_t>& items, CfgCompanion* companion) {
    bool ahead = false;
    const auto before = [&](const std::string& mark) { return ahead = companion->Ahead(mark); };
    if (!rx::config::SaveCfgFiles(path_, items, unreadableFiles_, companion ? before : rx::config::BeforeCfgSave(),
                                  &savedMark_)) {
        if (ahead) {
            companion->Withdraw();
        }
        return false;
    }
    // The files now hold this list, so the save at exit may go ahead even if the start had found
    // them damaged.
    keepFilesAtExit_ = false;
    if (companion != nullptr) {
        companion->Settled();
    }
    return true;
}

std::string CRtkCfg::SavedMark() {
    std::lock_guard lock(mutex_);
    return savedMark_;
}

bool CRtkCfg::Flush() {
    std::lock_guard lock(mutex_);
    return saveCfg(items_);
}

std::string CRtkCfg::GetCfg(const std::string& key) {
    if (key.empty()) {
        return {};
    }
    std::lock_guard lock(mutex_);
    const auto item = std::ranges::find(items_, key, &CfgItem_t::key);
    return item == items_.end() ? std::string() : item->value;
}

std::string CRtkCfg::GetCfg(int id) {
    // Comment lines and keys outside the table carry id 0, so a search for it would return the
    // first of those.
    if (id == 0) {
        return {};
    }
    std::lock_guard lock(mutex_);
    const auto item = std::ranges::find(items_, id, &CfgItem_t::id);
    return item == items_.end() ? std::string() : item->value;
}

int CRtkCfg::GetCfgID(const std::string& key) { return rx::config::KeyIdOf(key); }

bool CRtkCfg::putByName(const std::string& key, std::string text, std::string comment) {
    std::lock_guard lock(mutex_);
    // The trim comes before the put, so that the text being stored cannot be what is dropped. It
    // stays done even if the put is then refused.
    KeepForeignShare(items_);
    return PutByName(items_, key, std::move(text), std::move(comment));
}

bool CRtkCfg::putById(int id, std::string text, std::string comment) {
    std::lock_guard lock(mutex_);
    KeepForeignShare(items_);
    return PutById(items_, id, std::move(text), std::move(comment));
}

bool CRtkCfg::Commit(const CfgChanges& changes, CfgCompanion* companion) {
    std::lock_guard lock(mutex_);
    // Changes are applied in order to a copy, so a later one sees the effect of those before it.
    // The first refusal ends the run, and like a failed save it leaves items_ as it was. An empty
    // set of changes still saves.
    std::vector<CfgItem_t> items = items_;
    KeepForeignShare(items);
    const auto apply = [&items](const CfgChanges::Change& change) {
        switch (change.kind) {
            case CfgChanges::Change::kByName:
                return PutByName(items, change.key, change.text, {});
            case CfgChanges::Change::kById:
                return PutById(items, change.id, change.text, {});
            case CfgChanges::Change::kRemove:
                // Removing a key that is not stored counts as done, so it does not fail the whole
                // commit.
                RemoveByName(items, change.key);
                return true;
        }
        return false;
    };
    if (!std::ranges::all_of(changes.changes_, apply) || !saveCfg(items, companion)) {
        return false;
    }
    items_ = std::move(items);
    // Cache setters run only after the save succeeded and items_ holds the new list, with the
    // mutex still held.
    for (const CfgChanges::Change& change : changes.changes_) {
        if (change.setCache) {
            change.setCache(*this);
        }
    }
    return true;
}

bool CRtkCfg::RemoveCfg(const std::string& key) {
    std::lock_guard lock(mutex_);
    return RemoveByName(items_, key);
}

void CRtkCfg::Reset() {
    std::array<std::string, kHardwareKeys.size()> kept;
    // The hardware values must be read before the list is cleared. GetCfg takes the mutex itself,
    // so it is not held here yet.
    std::ranges::transform(kHardwareKeys, kept.begin(), [this](const char* key) { return GetCfg(key); });
    {
        std::lock_guard lock(mutex_);
        initCache();
        items_.clear();
    }
    for (size_t i = 0; i < kHardwareKeys.size(); ++i) {
        // A hardware key that had no value gives an empty text, which a put by name refuses, so
        // the key stays absent.
        PutCfg(kHardwareKeys[i], kept[i]);
    }
    Flush();
}

bool CRtkCfg::IsSecretKey(std::string_view key) {
    std::string upper(key);
    // The parts match anywhere in the name: "wifi_passwd" becomes "WIFI_PASSWD" and matches
    // "PASS", and "SPINDLE" would match "PIN". The cast to unsigned char matters because toupper
    // is undefined for negative values other than EOF.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return std::ranges::any_of(kSecretKeyParts,
                               [&upper](std::string_view part) { return upper.find(part) != std::string::npos; });
}

void CRtkCfg::DumpCfg() {
    RTK_LOGI(">>------------------Zenta configuration start-------------------<<");
    {
        std::lock_guard lock(mutex_);
        for (const CfgItem_t& item : items_) {
            if (!item.key.empty() && !item.value.empty()) {
                RTK_LOGD("%s = %s", item.key.c_str(), IsSecretKey(item.key) ? "******" : item.value.c_str());
            }
        }
    }
    RTK_LOGI(">>-------------------Zenta configuration end-------------------<<");
}
