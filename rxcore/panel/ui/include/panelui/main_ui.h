#pragma once

#include <tinyxml2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iobase/router.h"
#include "panelui/display.h"
#include "panelui/menu_radio.h"

class CRtkCfg;
class CMenuStatus;
class CMenuLang;
class CMenuController;
class CMenuQueries;
class CMenuBinding;
struct MenuCommand;

// The front-panel menu: a tree of items from the menu file
// (/data/misc/korvan/xml/main_adv.xml for model 1, main_ult.xml for model
// 2), texts from the language file, four lines on the display, the function
// and select keys, message boxes and the idle switch-off of the panel.
//
// Threads: keys (SendEvent) arrive on the controller's command thread,
// Refresh on its supervision thread, status setters from any thread. Keys,
// drawing, message boxes and Refresh run under the UI mutex; the setters
// only store (scalars atomic, texts and radio data under a lock of their own)
// and mark a redraw. Commands for the controller leave after the UI mutex
// is released, so a handler may call back into the menu; status questions
// (CMD_UI queries run at once) are asked while drawing.
class CMainUI {
public:
    using DisplayFactory = std::function<std::unique_ptr<CDisplay>()>;

    static constexpr int kPanelOffAfterRefreshes = 30;

    // The display on framebuffer 0.
    CMainUI(int language, int deviceModel);
    // The display that the factory builds (another framebuffer back end).
    CMainUI(int language, int deviceModel, DisplayFactory displayFactory);
    virtual ~CMainUI();
    CMainUI(const CMainUI&) = delete;
    CMainUI& operator=(const CMainUI&) = delete;

    // Opens the display, loads the menu and the language file, loads every
    // value, draws the first item and switches the panel on: 0, or -1.
    int Open();
    void Close();
    // Back to the first item.
    void Reset();
    void Clear();
    void Flush();

    // Keys (UI_KEY_FUNCTION, UI_KEY_SELECT) and the box events 1003..1007.
    void SendEvent(int event);
    // The one-second tick: idle switch-off, pending redraws, scrolling.
    void Refresh();

    int MessageBox(const std::string& text);
    // The language text of key centred on text row `row`; show != 0 clears
    // the screen first and shows the result at once.
    int ShowMessage(const char* key, int row, int show);
    void DismissMsgBox();

    void UpdateBat(int percent);
    void UpdateDiskFull();
    void UpdateLang(int language);
    void UpdateSats(int count);
    void UpdateDiskUsage(int percent);
    void UpdateWorkMode(int mode);
    void UpdateSolStat(int status);
    void UpdateStatic(bool on);
    void UpdateRecdTime(long seconds);
    void UpdateSatVis(int gps, int glonass, int beidou, int galileo, int sbas, int qzss);
    void UpdateNewSwVer(const std::string& version);
    void UpdateDeviceId(const std::string& id);
    // The menu keeps the last three switches: tilt, UHF radio, voice.
    void UpdateCapability(int base, int rover, int staticRecording, int tilt, int uhfRadio, int voice);
    void UpdateWifiControlledByApp(int byApp);
    // Board types 0..12; others are ignored.
    void SetGnssBoard(int board);
    void SetMsgRouter(CRouter* router);

    void UpdateRadioInfo(const MenuRadioInfo& radio);
    void RadioFreqSetMaxMin(double min, double max);
    void RadioFreqSetChans(const double* freqs, int count);
    void RadioSetProts(const int* prots, int count);
    void RadioSetAirbauds(const int* bauds, int count);

    // The status text of a query id.
    std::string infoQuery(int id);
    // Loads configuration values into the item (or stores them); an item
    // without key does it for its child items. -1 without an item.
    int updateData(tinyxml2::XMLElement* item, bool load);
    static int uiEvent2SysCmd(int uiEvent);
    static int chooseIndex(const tinyxml2::XMLElement* item, const std::string& valueText);
    static std::string chooseValue(const tinyxml2::XMLElement* item, int index);
    static std::string getSolStatString(int status);
    static std::string getRtkQualStr(int level);

private:
    using XMLElement = tinyxml2::XMLElement;

    // The private operations run under the UI mutex.
    void closeDisplay();
    void drawUI(XMLElement* item, bool fromRefresh);
    std::string lineText(const XMLElement* item) const;
    void drawLine(int index, int x);
    void drawCurrentLine();
    bool advanceScroll();
    int lineWidth(const std::string& text);
    void drawCentred(const std::string& text, int row);
    void showBox(const std::string& text);
    void panelOn();

    void selectKey();
    void functionKey(std::vector<MenuCommand>& outbox);
    void nextSibling();
    void openItem(XMLElement* item);
    void confirm(XMLElement* item, std::vector<MenuCommand>& outbox);
    XMLElement* parentOf(XMLElement* item) const;
    void markChanged(bool changed) {
        if (changed) {
            _redraw = true;
        }
    }

    const int _deviceModel;
    DisplayFactory _displayFactory;
    CRtkCfg& _cfg;

    std::unique_ptr<CMenuStatus> _status;
    std::unique_ptr<CMenuLang> _lang;
    std::unique_ptr<CMenuController> _controller;
    std::unique_ptr<CMenuQueries> _queries;
    std::unique_ptr<CMenuBinding> _binding;

    // Under the UI mutex.
    int _language;
    int _widthFactor;
    int _curLine = 0;
    int _scroll = 0;  // half characters
    int _editPos = -1;
    std::unique_ptr<CDisplay> _display;
    std::unique_ptr<tinyxml2::XMLDocument> _menuDoc;
    XMLElement* _root = nullptr;
    XMLElement* _current = nullptr;
    std::deque<std::string> _lines;

    std::atomic<bool> _redraw{false};
    std::atomic<bool> _msgBoxShown{false};
    std::atomic<int> _displayCounter{0};  // 0: panel off
    std::atomic<bool> _hasDisplay{false};
    std::mutex _uiMutex;
};
