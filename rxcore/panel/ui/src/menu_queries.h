#pragma once

#include <string>

#include "config/rtk_cfg.h"
#include "menu_controller.h"
#include "menu_lang.h"
#include "menu_status.h"
#include "taskkit/gcc12_string_warnings.h"

// The status texts of the menu's "query" items, by query id: from the
// configuration store (its typed values, read under the menu's lock, which
// also covers the menu's own cache reloads), the status the controller fed
// in, and questions to the controller. Texts in the language of the loaded
// language file.
class CMenuQueries {
public:
    CMenuQueries(CRtkCfg& cfg, CMenuStatus& status, const CMenuLang& lang, const CMenuController& controller)
        : cfg_(cfg), status_(status), lang_(lang), controller_(controller) {}

    // The text of a query id; empty for ids without one.
    std::string Text(int id) const;

    // Language keys of a solution status and of an RTK quality level.
    static const char* SolStatKey(int status);
    static const char* RtkQualKey(int level);
    // RTK_QUAL as the board takes it: 255 is level 1 on boards 2, 5 and 6.
    static int RtkQualLevel(int stored, int gnssBoard);
    static bool HasRtkQual(int gnssBoard);

private:
    struct Entry {
        int id;
        std::string (CMenuQueries::*answer)(int id) const;
    };
    static const Entry kQueries[];

    std::string cfg(const char* key) const { return cfg_.GetCfg(key); }
    std::string tr(const char* key) const { return lang_.Text(key); }
    std::string onOff(bool on) const { return tr(on ? "on" : "off"); }
    RX_GCC12_STRING_WARNINGS_OFF
    std::string notSupported() const { return " " + tr("notsupport"); }
    RX_GCC12_STRING_WARNINGS_ON
    std::string batteryLevel() const;
    std::string solution() const { return tr(SolStatKey(status_.solStat)); }

    std::string workMode(int id) const;
    std::string sats(int id) const;
    std::string battery(int id) const;
    std::string staticRecording(int id) const;
    std::string recordingTime(int id) const;
    std::string recordLimit(int id) const;
    std::string height(int id) const;
    std::string serialOut(int id) const;
    std::string casterAddress(int id) const;
    std::string wlanMac(int id) const;
    std::string wlanAddress(int id) const;
    std::string answerText(int id) const;
    std::string wifiMode(int id) const;
    std::string answerOnOff(int id) const;
    std::string signal(int id) const;
    std::string simCard(int id) const;
    std::string radioOn(int id) const;
    std::string radioChannel(int id) const;
    std::string freeFrequency(int id) const;
    std::string uhfOnly(int id) const;
    std::string elevationMask(int id) const;
    std::string summary(int id) const;
    std::string solutionText(int id) const;
    std::string satellitesInView(int id) const;
    std::string answerNumber(int id) const;
    std::string rtkQuality(int id) const;
    std::string bluetoothMac(int id) const;
    std::string deviceName(int id) const;
    std::string fieldBookLink(int id) const;
    std::string answerShortText(int id) const;
    std::string softwareVersion(int id) const;
    std::string partNumberDigits(int id) const;
    std::string baseId(int id) const;
    std::string upgrade(int id) const;
    std::string tiltText(int id) const;
    std::string diskUsage(int id) const;
    std::string logDump(int id) const;

    CRtkCfg& cfg_;
    CMenuStatus& status_;
    const CMenuLang& lang_;
    const CMenuController& controller_;
};
