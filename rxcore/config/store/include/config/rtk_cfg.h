#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/cfg_text.h"
#include "config/cfg_value.h"
#include "config/rtk_cfg_keys.h"

// One configuration item: a setting line (id from the key table, 0 for a key
// that has none) or a comment line (id 0, empty key and value). The comment
// keeps its leading ';' or '#'.
struct CfgItem_t {
    int id = 0;
    std::string key;
    std::string value;
    std::string comment;

    bool operator==(const CfgItem_t&) const = default;
};

class CfgChanges;

// What a command stores together with its settings in a store of its own
// (a caster's credentials in the database), so that after an error, and
// after a crash at any step and the next start, both hold the command's
// data or neither does. Its steps run under the configuration's lock and
// must not use the configuration.
class CfgCompanion {
public:
    virtual ~CfgCompanion() = default;
    // The settings are about to be saved, neither file touched yet: makes
    // the companion's data durable together with what it held and with
    // `mark`, which CRtkCfg::LoadedMark gives at a start once the files hold
    // these settings; a start after a crash puts back what it held unless
    // they do. False: nothing is saved.
    virtual bool Ahead(const std::string& mark) = 0;
    // The files could not be saved: the companion gets back what it held.
    virtual void Withdraw() = 0;
    // The files hold the settings: what the companion held is let go.
    virtual void Settled() = 0;
};

// The receiver configuration: an ordered list of key/value items kept in
// /data/misc/korvan/rtk.conf and its mirror rtk.conf.bak, plus a typed public
// cache of the keys in RX_RTK_CFG_KEYS that the controller, the command
// handlers and the front panel read directly.
//
// Numeric cache members are atomics of the key's type, read and assigned
// directly from any thread (cfg->WORK_MODE). Text members are CfgText, read
// and written under their own lock (cfg->CORS_RADDR.Get(),
// cfg->CORS_RADDR.Set(text)). Put_<KEY>(value) sets a member and its item
// together. Changes reach the files only through Flush, Reset and the save
// when the store is destroyed at normal process exit.
//
// Values, keys and comments that the file could not give back as they were
// (see PutCfg), and those that would make the file larger than the start
// reads (1 MiB), are refused and logged; they change neither item nor
// member. Every write (a setter, a commit) first brings what is no known
// setting back within its share (logged), so that a file an earlier version
// or a hand filled with them never refuses a setting the receiver knows.
class CRtkCfg {
public:
    // The longest value a setter stores: a command line's length, so no
    // command, record or menu of the receiver carries a longer one.
    static constexpr size_t kValueMax = 1023;

    // The one store, loaded from the files on first use.
    static CRtkCfg* GetInstance();

    CRtkCfg(const CRtkCfg&) = delete;
    CRtkCfg& operator=(const CRtkCfg&) = delete;

    // Value text of the first item with this key or id; empty when absent.
    std::string GetCfg(const std::string& key);
    std::string GetCfg(int id);
    // The key's id in the key table, 0 when it has none.
    static int GetCfgID(const std::string& key);

    // Parses the key's value into out; false, out untouched, when the key is
    // absent or its value empty. True does not mean the text was a number.
    template <rx::config::CfgReadable T>
    bool GetCfg(const std::string& key, T& out) {
        const std::string text = GetCfg(key);
        if (text.empty()) {
            return false;
        }
        rx::config::ParseCfgValue(text, out);
        return true;
    }

    // Stores the value as the first item with this key, appending one when
    // there is none. An empty text or one the file cannot hold (a byte from
    // 0x80 up, blank, NUL or another control byte such as tab, CR and LF; in
    // a key also '=', ';' and '#') is refused, and so is one that would make
    // the file larger than the start reads. A value may hold ';' and '#'.
    // A non-empty comment replaces the item's comment, with '#' put in front
    // when it has none. The cache is left alone until UpdateCache.
    template <rx::config::CfgWritable T>
    bool PutCfg(const std::string& key, const T& value, std::string comment = {}) {
        return putByName(key, rx::config::FormatCfgValue(value), std::move(comment));
    }
    // The same by id; only ids of the key table are taken, and an empty text
    // is stored (the key then reads as absent and is not saved).
    template <rx::config::CfgWritable T>
    bool PutCfg(int id, const T& value, std::string comment = {}) {
        return putById(id, rx::config::FormatCfgValue(value), std::move(comment));
    }

    // Stores the changes in their order and saves both files: all of them,
    // or, when one is refused or the files cannot be written, none (items,
    // cache and files as they were). With the changes, whatever the setters
    // left unsaved is saved too. The companion, when given, stores the
    // command's other data with them: its data is made durable ahead of the
    // files, and withdrawn when they cannot be saved.
    bool Commit(const CfgChanges& changes, CfgCompanion* companion = nullptr);
    // The mark of the text the files held when the store was loaded (empty
    // when neither file read cleanly with a setting): whether a companion's
    // data written ahead got its settings into the files before a crash.
    const std::string& LoadedMark() const { return loadedMark_; }
    // The same for the text the files hold now, as far as this process
    // loaded or saved them.
    std::string SavedMark();
    // Drops the first item with this key; its cache member keeps its value.
    bool RemoveCfg(const std::string& key);
    // Back to the defaults, keeping GNSS_BOARD, DEV_MODEL and RADIO_MODEL;
    // saves both files.
    void Reset();
    // Display name of a coded value of some keys ("none" for other ids).
    static std::string GetValStr(int id, int value);
    // Logs every setting; secrets (keys holding PASS, PWD, PSK, PIN or
    // SECRET, in any case) masked.
    void DumpCfg();
    // A key whose value is a secret: its name holds PASS, PWD, PSK, PIN or
    // SECRET, in any case of letters.
    static bool IsSecretKey(std::string_view key);
    // Reloads the cache members from the items.
    void UpdateCache();
    // Writes the items to the mirror, then to the main file, each atomically;
    // false, both files as they were, when they could not be written.
    bool Flush();

    // The cache members and the per-key setters Put_<KEY>, one per row of
    // RX_RTK_CFG_KEYS whose role has them; a refused value gives false.
#define RX_CFG_DECLARE(id, KEY, type, def, role)     \
    RX_CFG_IF_MEMBER(role, CfgMemberOf<type> KEY{};) \
    RX_CFG_IF_SETTER(                                \
        role, bool Put_##KEY(const CfgArgOf<type>& value) { return putCached(KEY, id, value); })
    RX_RTK_CFG_KEYS(RX_CFG_DECLARE)
#undef RX_CFG_DECLARE

private:
    CRtkCfg();
    ~CRtkCfg();

    void initCache();
    void updateCache();
    bool saveCfg(const std::vector<CfgItem_t>& items, CfgCompanion* companion = nullptr);
    bool putByName(const std::string& key, std::string text, std::string comment);
    bool putById(int id, std::string text, std::string comment);

    // A refused value changes neither the item nor the member.
    template <class Member, class Value>
    bool putCached(Member& member, int id, const Value& value) {
        if (!PutCfg(id, value)) {
            return false;
        }
        SetCached(member, value);
        return true;
    }

    std::mutex mutex_;  // guards the item list and the file state below
    std::string path_;
    std::vector<CfgItem_t> items_;
    bool keepFilesAtExit_ = false;              // the files held no setting at load
    std::vector<std::string> unreadableFiles_;  // kept as <file>.bad by the next save
    std::string loadedMark_;                     // set once, at construction
    std::string savedMark_;
};
