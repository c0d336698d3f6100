#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/cfg_text.h"
#include "config/cfg_value.h"
#include "config/rtk_cfg.h"
#include "config/rtk_cfg_keys.h"

// Settings that are stored together or not at all: a command gathers here,
// through the store's own setters (PutCfg by name and by id, RemoveCfg, the
// per-key setters Put_<KEY>), everything it stores, and CRtkCfg::Commit
// stores it in one step. Until then neither the store, its cache nor the
// files see any of it; a refused commit leaves them as they were, so the
// command can answer NG with nothing half-applied.
class CfgChanges {
public:
    // As CRtkCfg::PutCfg by name: an empty text is refused at the commit.
    template <rx::config::CfgWritable T>
    void PutCfg(const std::string& key, const T& value) {
        changes_.push_back({Change::kByName, key, 0, rx::config::FormatCfgValue(value), {}});
    }
    // The same, and the key's cache member takes the value once committed.
    template <class Member, rx::config::CfgWritable T>
    void PutCfg(const std::string& key, const T& value, Member CRtkCfg::*member) {
        changes_.push_back({Change::kByName, key, 0, rx::config::FormatCfgValue(value), CacheSetter(member, value)});
    }
    // As CRtkCfg::PutCfg by id: only ids of the key table are taken.
    template <rx::config::CfgWritable T>
    void PutCfg(int id, const T& value) {
        changes_.push_back({Change::kById, {}, id, rx::config::FormatCfgValue(value), {}});
    }
    // Drops the first item of the key, when there is one.
    void RemoveCfg(const std::string& key) { changes_.push_back({Change::kRemove, key, 0, {}, {}}); }

    // The per-key setters: the item, and the cache member once committed.
#define RX_CFG_STAGE(id, KEY, type, def, role) \
    RX_CFG_IF_SETTER(                          \
        role, void Put_##KEY(const CfgArgOf<type>& value) { putCached(id, value, &CRtkCfg::KEY); })
    RX_RTK_CFG_KEYS(RX_CFG_STAGE)
#undef RX_CFG_STAGE

private:
    friend class CRtkCfg;

    struct Change {
        enum Kind { kByName, kById, kRemove } kind;
        std::string key;
        int id;
        std::string text;
        std::function<void(CRtkCfg&)> setCache;  // empty: the key's member waits for UpdateCache
    };

    template <class Member, class Value>
    static std::function<void(CRtkCfg&)> CacheSetter(Member CRtkCfg::*member, const Value& value) {
        return [member, value](CRtkCfg& cfg) { SetCached(cfg.*member, value); };
    }
    template <class Member, class Value>
    void putCached(int id, const Value& value, Member CRtkCfg::*member) {
        changes_.push_back({Change::kById, {}, id, rx::config::FormatCfgValue(value), CacheSetter(member, value)});
    }

    std::vector<Change> changes_;
};
