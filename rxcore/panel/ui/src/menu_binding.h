#pragma once

#include <tinyxml2.h>

#include <string>

#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "menu_controller.h"
#include "menu_lang.h"
#include "menu_status.h"

// The binding between the menu's value items ("choose", "list", "edit") and
// the configuration store: loading values into items, storing them back, and
// the value changes of the function key.
class CMenuBinding {
public:
    CMenuBinding(CRtkCfg& cfg, CMenuStatus& status, const CMenuLang& lang, const CMenuController& controller)
        : cfg_(cfg), status_(status), lang_(lang), controller_(controller) {}

    // Loads (or stores and saves) the item's value; an item without a key
    // does it for each of its child items. -1 without an item or when the
    // store refuses the values or cannot save them, else 0.
    int Update(tinyxml2::XMLElement* item, bool load);
    // Gathers the item's value (an item without a key: each child's) into
    // the changes, for the store to take all together.
    void Store(tinyxml2::XMLElement* item, CfgChanges& changes);

    // The function key on a "choose" item: the next option becomes the
    // selection. With an event the item is stored and the store saved, and
    // the event is returned for sending; otherwise, and when the store
    // refuses the value or cannot save it (the item then shows the stored
    // value again), 0.
    int StepChoose(tinyxml2::XMLElement* item);
    // The function key on a "list" item: the next value (nothing is stored).
    void StepList(tinyxml2::XMLElement* item);
    // The function key on an "edit" item being edited: the digit at `pos`
    // goes up by one, kept within the item's range.
    void RaiseDigit(tinyxml2::XMLElement* item, size_t pos);

    // The index of the first option whose value is within 0.001 of the
    // number in the text; 0 when none.
    static int ChooseIndex(const tinyxml2::XMLElement* item, const std::string& valueText);
    // The value of the option with that index; empty when none.
    static std::string ChooseValue(const tinyxml2::XMLElement* item, int index);

private:
    void load(tinyxml2::XMLElement* item, const std::string& key);
    void store(tinyxml2::XMLElement* item, const std::string& key, CfgChanges& changes);
    void loadChoose(tinyxml2::XMLElement* item, const std::string& key);
    void loadList(tinyxml2::XMLElement* item, const std::string& key);
    void loadEdit(tinyxml2::XMLElement* item, const std::string& key);
    void storeList(tinyxml2::XMLElement* item, const std::string& key, CfgChanges& changes);
    void storeEdit(tinyxml2::XMLElement* item, const std::string& key, CfgChanges& changes);
    void loadAddressList(tinyxml2::XMLElement* item, const std::string& key);
    void storeAddressList(tinyxml2::XMLElement* item, const std::string& key, CfgChanges& changes);
    void showChannel(tinyxml2::XMLElement* item, int channel, const MenuRadioInfo& radio);
    void stepProtocol(tinyxml2::XMLElement* item, const MenuRadioInfo& radio);
    void stepAirBaud(tinyxml2::XMLElement* item, const MenuRadioInfo& radio);
    void stepRtkQual(tinyxml2::XMLElement* item);

    std::string cfg(const std::string& key) const { return cfg_.GetCfg(key); }
    long cfgNumber(const std::string& key) const;
    bool hasRtkQual() const;

    CRtkCfg& cfg_;
    CMenuStatus& status_;
    const CMenuLang& lang_;
    const CMenuController& controller_;
};
