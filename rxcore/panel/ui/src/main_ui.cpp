/*
 * Runs a key-driven menu on a small display: an XML tree supplies the items, _current marks the
 * selected one, and up to four lines around it are drawn. SendEvent turns keys into moves, edits
 * or commands. Refresh, the periodic tick, redraws, scrolls long lines and switches the panel off
 * after a while. Status setters store values in _status, and several lead to a redraw. _uiMutex
 * guards the tree, the cursor and the display; SendEvent and Refresh release it before they send
 * commands.
 */
#include "panelui/main_ui.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "iobase/cutil.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "menu_binding.h"
#include "menu_controller.h"
#include "menu_events.h"
#include "menu_item.h"
#include "menu_lang.h"
#include "menu_queries.h"
#include "menu_status.h"

using menu_item::Attr;
using menu_item::IsType;
using tinyxml2::XMLElement;

namespace {

constexpr const char* kXmlDir = "/data/misc/korvan/xml/";
constexpr size_t kShownLines = 4;
constexpr int kMaxGnssBoard = 12;
constexpr int kLowBattery = 10;
constexpr int kScrollStep = 2;  // half characters per refresh

struct BoxEvent {
    int event;
    const char* key;
};
constexpr BoxEvent kBoxEvents[] = {
    {UI_EVENT_POWEROFF, "poweroff"}, {UI_EVENT_FACTORYRST, "factoryrst"}, {UI_EVENT_GNSSRESET, "gnssreset"},
    {UI_EVENT_UPGRADE, "upgrade"},   {UI_EVENT_REBOOT, "reboot"},
};

// Models other than 1 and 2 have no menu file, and Open then fails before it creates a display.
const char* MenuFileOf(int deviceModel) {
    switch (deviceModel) {
        case 1:
            return "main_adv.xml";
        case 2:
            return "main_ult.xml";
        default:
            return nullptr;
    }
}

// Wide characters take two half-character cells in these languages.
int WidthFactorOf(int language) { return language == 1 || language == 2 || language == 4 || language == 6 ? 2 : 1; }

template <class T>
bool Exchanged(std::atomic<T>& member, T value) {
    // Storing and comparing happen in one atomic step, so the result tells whether this very call
    // changed the value.
    return member.exchange(value) != value;
}

}  // namespace

CMainUI::CMainUI(int language, int deviceModel)
    : CMainUI(language, deviceModel, [] { return std::make_unique<CDisplay>(0); }) {}

// _queries and _binding are built from the objects behind _status, _lang and _controller, so those
// members must be declared before them in the class.
CMainUI::CMainUI(int language, int deviceModel, DisplayFactory displayFactory)
    : _deviceModel(deviceModel),
      _displayFactory(std::move(displayFactory)),
      _cfg(*CRtkCfg::GetInstance()),
      _status(std::make_unique<CMenuStatus>()),
      _lang(std::make_unique<CMenuLang>()),
      _controller(std::make_unique<CMenuController>()),
      _queries(std::make_unique<CMenuQueries>(_cfg, *_status, *_lang, *_controller)),
      _binding(std::make_unique<CMenuBinding>(_cfg, *_status, *_lang, *_controller)),
      _language(language),
      _widthFactor(WidthFactorOf(language)) {}

CMainUI::~CMainUI() {
    std::lock_guard lock(_uiMutex);
    closeDisplay();
}

int CMainUI::Open() {
    std::lock_guard lock(_uiMutex);
    // Whatever was open is dropped first. A failure further down therefore leaves the menu closed,
    // not half replaced.
    closeDisplay();
    _menuDoc.reset();
    _root = _current = nullptr;
    const char* menuFile = MenuFileOf(_deviceModel);
    if (menuFile == nullptr) {
        return -1;
    }
    std::unique_ptr<CDisplay> display = _displayFactory();
    if (!display || display->Open(_language) != 0) {
        RTK_LOGE("Main UI initialize failed.");
        if (display) {
            display->Close();
        }
        return -1;
    }
    auto document = std::make_unique<tinyxml2::XMLDocument>();
    const std::string path = rx::SysPath(std::string(kXmlDir) + menuFile);
    XMLElement* root = nullptr;
    // The display stays in a local variable until the menu file has loaded and has its MAINUI
    // element, so each failure here must close it by hand.
    if (document->LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS ||
        (root = document->FirstChildElement("MAINUI")) == nullptr) {
        std::printf("%s\n", document->Error() ? document->ErrorStr() : "menu file without MAINUI");
        display->Close();
        return -1;
    }
    _display = std::move(display);
    _hasDisplay = true;
    _menuDoc = std::move(document);
    _root = root;
    // Translations first: loading values shows some of them in the language.
    _lang->Load(_language);
    _binding->Update(_root, true);
    _current = _root->FirstChildElement();
    drawUI(_current, false);
    panelOn();
    return 0;
}

void CMainUI::Close() {
    std::lock_guard lock(_uiMutex);
    if (_display) {
        // The panel is blanked and switched off while the display still exists; closeDisplay alone
        // would leave the last picture standing.
        _display->Reset();
        _display->Clear();
        _display->Flush();
        _display->LightOn(false);
    }
    closeDisplay();
    _menuDoc.reset();
    _root = _current = nullptr;
    _lang->Unload();
    // Zero means the panel is off, which makes Refresh return at once.
    _displayCounter = 0;
}

// The caller must hold _uiMutex. SendEvent and Refresh look at _hasDisplay before they take the
// lock, so it is cleared before the display goes away.
void CMainUI::closeDisplay() {
    _hasDisplay = false;
    if (_display) {
        _display->Close();
        _display.reset();
    }
}

void CMainUI::Reset() {
    std::lock_guard lock(_uiMutex);
    // Nothing is drawn here. The flag makes the next Refresh that finds the panel on and no
    // message box draw from the first item.
    _current = _root != nullptr ? _root->FirstChildElement() : nullptr;
    _redraw = true;
}

void CMainUI::Clear() {
    std::lock_guard lock(_uiMutex);
    if (_display) {
        _display->Clear();
    }
}

void CMainUI::Flush() {
    std::lock_guard lock(_uiMutex);
    if (_display) {
        _display->Flush();
    }
}

void CMainUI::panelOn() {
    // The caller holds _uiMutex and has checked _display. Setting the counter to 1 both marks the
    // panel as on and restarts the time until it goes off.
    _displayCounter = 1;
    _display->LightOn(true);
}

// ---- Keys and the one-second tick ----

void CMainUI::SendEvent(int event) {
    // These events show their text and end here: no command is sent and the cursor stays where it
    // is.
    if (const auto box = std::ranges::find(kBoxEvents, event, &BoxEvent::event); box != std::end(kBoxEvents)) {
        std::lock_guard lock(_uiMutex);
        if (_display) {
            showBox(_lang->Text(box->key));
        }
        return;
    }
    if (event != UI_KEY_FUNCTION && event != UI_KEY_SELECT) {
        return;
    }
    // With the panel dark, a key just wakes it and is not passed on to the menu, so nobody changes
    // a setting without seeing it.
    if (_displayCounter == 0 && _hasDisplay) {
        {
            std::lock_guard lock(_uiMutex);
            if (_display) {
                panelOn();
            }
        }
        _controller->Send(menu_events::SysPost(SYS_CMD_VOICE_STATUS));
        return;
    }
    // The key that closes a message box is used up by that. The menu returns with the next
    // Refresh, through the flag set in DismissMsgBox.
    if (_msgBoxShown) {
        DismissMsgBox();
        return;
    }
    _displayCounter = 1;
    std::vector<MenuCommand> outbox;
    {
        std::lock_guard lock(_uiMutex);
        if (event == UI_KEY_FUNCTION) {
            functionKey(outbox);
            RTK_LOGD("Function command.");
        } else {
            selectKey();
            RTK_LOGD("Selection command.");
        }
        // Passing false restarts the scroll, since the key may have moved the cursor to another
        // line.
        drawUI(_current, false);
    }
    // Sent unlocked: a handler may call back into the menu (the language
    // command updates its language).
    _controller->Send(outbox);
}

void CMainUI::Refresh() {
    if (!_hasDisplay || _displayCounter == 0) {
        return;
    }
    // The counter starts at 1 and grows by one per call. With a limit of 3, three calls raise it
    // to 4 and the fourth switches the panel off.
    if (_displayCounter > kPanelOffAfterRefreshes) {
        _displayCounter = 0;
        {
            std::lock_guard lock(_uiMutex);
            if (_display) {
                _display->LightOn(false);
            }
        }
        _controller->Send(menu_events::SysPost(SYS_CMD_DISPLAY_OFF));
        return;
    }
    ++_displayCounter;
    // The panel's time runs on under a message box, but drawing waits so the box is not
    // overwritten. A pending _redraw is kept for later.
    if (_msgBoxShown) {
        return;
    }
    std::lock_guard lock(_uiMutex);
    if (!_display) {
        return;
    }
    // The flag is cleared before drawing, so a change reported meanwhile sets it again and gets
    // its own redraw.
    if (_redraw.exchange(false)) {
        drawUI(_current, true);
    } else if (advanceScroll()) {
        // Other lines do not scroll, so the current one is all that has to be drawn again.
        drawCurrentLine();
        _display->Flush();
    }
}

void CMainUI::selectKey() {
    if (_current == nullptr) {
        _current = _root != nullptr ? _root->FirstChildElement() : nullptr;
        return;
    }
    if (IsType(_current, "edit")) {
        const std::string value = Attr(_current, "value");
        const size_t next = static_cast<size_t>(_editPos) + 1;
        // _editPos is -1 while the value is not being edited. The key then falls through and moves
        // on as for a plain item.
        if (_editPos >= 0 && next < value.size()) {
            // A character that is not a digit, such as a decimal point, is stepped over. In 12.5
            // the position goes 0, 1, 3, and the next press leaves the field.
            const size_t step = std::isdigit(static_cast<unsigned char>(value[next])) != 0 ? 1 : 2;
            if (static_cast<size_t>(_editPos) + step < value.size()) {
                _editPos += static_cast<int>(step);
                return;
            }
        }
        // Editing ends and the cursor goes to the next sibling, else to the parent. A last item at
        // the top level keeps the cursor.
        _editPos = -1;
        if (XMLElement* sibling = _current->NextSiblingElement(); sibling != nullptr) {
            _current = sibling;
        } else if (XMLElement* parent = parentOf(_current); parent != nullptr) {
            _current = parent;
        }
        return;
    }
    nextSibling();
}

void CMainUI::nextSibling() {
    if (XMLElement* sibling = _current->NextSiblingElement(); sibling != nullptr) {
        _current = sibling;
        return;
    }
    XMLElement* first = _current->Parent()->FirstChildElement();
    RTK_LOGI("UI go to the end, rewind.");
    // On rewinding, a title at the top is passed over because it is only a heading, unless it is
    // the sole item.
    if (IsType(first, "title") && first->NextSiblingElement() != nullptr) {
        first = first->NextSiblingElement();
    }
    _current = first;
}

XMLElement* CMainUI::parentOf(XMLElement* item) const {
    XMLElement* parent = item->Parent() != nullptr ? item->Parent()->ToElement() : nullptr;
    // Items at the top level report no parent. This keeps _root itself from ever becoming the
    // current item.
    return parent == _root ? nullptr : parent;
}

void CMainUI::functionKey(std::vector<MenuCommand>& outbox) {
    if (_current == nullptr) {
        return;
    }
    if (IsType(_current, "choose")) {
        // A zero event means the new choice needs no command. Otherwise the command is queued, and
        // SendEvent sends it after unlocking.
        if (const int event = _binding->StepChoose(_current); event != 0) {
            const MenuCommand command = menu_events::ChooseCommand(event);
            RTK_LOGD("CMD id: %d, subid: %d", command.cmdId, command.subId);
            outbox.push_back(command);
        }
    } else if (IsType(_current, "list")) {
        _binding->StepList(_current);
    } else if (IsType(_current, "edit")) {
        // The first press enters editing at the first character; further presses raise the digit
        // under the cursor.
        if (_editPos < 0) {
            _editPos = 0;
        } else {
            _binding->RaiseDigit(_current, static_cast<size_t>(_editPos));
        }
    } else if (IsType(_current, "confirm")) {
        confirm(_current, outbox);
    } else if (IsType(_current, "cancel") || IsType(_current, "return")) {
        XMLElement* parent = parentOf(_current);
        // Cancel reloads the parent's items to undo edits, while return leaves them as they are.
        // Both then move up unless they sit at the top level.
        if (parent != nullptr && IsType(_current, "cancel")) {
            _binding->Update(parent, true);  // the changes are dropped
        }
        _current = parent != nullptr ? parent : _current;
    } else {
        openItem(_current);
    }
}

void CMainUI::openItem(XMLElement* item) {
    XMLElement* first = item->FirstChildElement();
    // An item without children cannot be opened, so the key does nothing there.
    if (first == nullptr) {
        return;
    }
    if (IsType(item, "query")) {
        const int id = item->IntAttribute("id");
        // These query pages need hardware: three depend on the UHF radio and 3120 on tilt. Without
        // it the page stays shut.
        const bool radioItem = id == 3030 || id == 3042 || id == 3043;
        if ((radioItem && _status->uhfRadio == 0) || (id == 3120 && _status->tilt == 0)) {
            return;
        }
    }
    // Values are loaded before the cursor enters, so the page opens with current settings and not
    // those of an earlier visit.
    for (XMLElement* child = first; child != nullptr; child = child->NextSiblingElement()) {
        _binding->Update(child, true);
    }
    if (IsType(first, "title") && first->NextSiblingElement() != nullptr) {
        first = first->NextSiblingElement();
    }
    _current = first;
}

void CMainUI::confirm(XMLElement* item, std::vector<MenuCommand>& outbox) {
    XMLElement* parent = item->Parent()->ToElement();
    // The cursor leaves the page before anything is saved, so a refused commit also ends up on the
    // parent.
    if (parentOf(item) != nullptr) {
        _current = parent;
    }
    const int event = item->IntAttribute("event");
    // The parent's mode attribute selects the link for events 2001 and 2000, with 1 standing in
    // when it is absent.
    const unsigned mode = parent->UnsignedAttribute("mode", 1);
    CfgChanges changes;
    switch (event) {
        case 2001:
            changes.Put_WORK_MODE(2);
            changes.Put_ROVER_LINK(mode);
            break;
        case 2014:
            changes.Put_WORK_MODE(3);
            break;
        case 2000:
            changes.Put_WORK_MODE(1);
            changes.Put_BASE_FIX(0);
            changes.Put_BASE_LINK(mode);
            break;
        default:
            break;
    }
    // The children's values join the same change set as the work mode, so they go to Commit
    // together.
    for (XMLElement* child = parent->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        _binding->Store(child, changes);
    }
    // Settings the store refuses or cannot save change nothing: the items
    // show the stored values again and no event goes out.
    if (!_cfg.Commit(changes)) {
        RTK_LOGE("menu settings not saved, event %d not sent", event);
        _binding->Update(parent, true);
        return;
    }
    // The cache is refreshed before the command is queued, so it already holds the new settings
    // when the command goes out.
    _cfg.UpdateCache();
    if (event != 0) {
        const MenuCommand command = menu_events::ConfirmCommand(event);
        RTK_LOGD("CMD id: %d, subid: %d", command.cmdId, command.subId);
        outbox.push_back(command);
    }
}

// ---- Drawing ----

std::string CMainUI::lineText(const XMLElement* item) const {
    std::string text = _lang->Resolve(item->Attribute("name"));
    if (IsType(item, "choose")) {
        const int sel = menu_item::Sel(item);
        // A selection of -1 marks a choice the device does not support. If no option carries the
        // selected index, the name is shown alone.
        if (sel == -1) {
            return text + _lang->Text("notsupport");
        }
        for (const XMLElement* option = item->FirstChildElement(); option != nullptr;
             option = option->NextSiblingElement()) {
            if (option->IntAttribute("index", -1) == sel) {
                return text + _lang->Resolve(menu_item::OptionText(option).c_str());
            }
        }
    } else if (IsType(item, "list")) {
        const std::string value = Attr(item, "value");
        return text + (value.empty() ? _lang->Text("norecord") : value);
    } else if (IsType(item, "query")) {
        const int id = item->IntAttribute("id");
        return id != 0 ? text + _queries->Text(id) : text;
    } else if (IsType(item, "edit") && menu_item::HasAttr(item, "value")) {
        // An edit line shows its value without the name, so _editPos can serve directly as the
        // character index to highlight.
        return Attr(item, "value");
    }
    return text;
}

int CMainUI::lineWidth(const std::string& text) {
    // The width is counted in half characters. Ten halves with a 16-pixel font make 10 * 16 / 2 =
    // 80 pixels.
    return CUtil::CountUtf8Width(text.c_str(), static_cast<int>(text.size()), _widthFactor) * _display->FontX() / 2;
}

void CMainUI::drawUI(XMLElement* item, bool fromRefresh) {
    if (!_display) {
        return;
    }
    // A key press starts the line from its beginning, while a refresh keeps the offset so that
    // running text does not jump back.
    if (!fromRefresh) {
        _scroll = 0;
    }
    _lines.clear();
    int backward = 0;
    for (const XMLElement* line = item; line != nullptr && _lines.size() < kShownLines;
         line = line->PreviousSiblingElement()) {
        if (std::string text = lineText(line); !text.empty()) {
            _lines.push_front(std::move(text));
            ++backward;
        }
    }
    for (const XMLElement* line = item != nullptr ? item->NextSiblingElement() : nullptr;
         line != nullptr && _lines.size() < kShownLines; line = line->NextSiblingElement()) {
        if (std::string text = lineText(line); !text.empty()) {
            _lines.push_back(std::move(text));
        }
    }
    // Items without text are left out. If nothing was found upwards this is -1, which
    // drawCurrentLine and advanceScroll check for.
    _curLine = backward - 1;
    _display->Clear();
    for (int index = 0; index < static_cast<int>(_lines.size()); ++index) {
        if (index != _curLine) {
            drawLine(index, 0);
        }
    }
    // A full redraw replaces the scroll step in Refresh, so the step is made here; otherwise
    // frequent status changes would hold the text still.
    if (fromRefresh) {
        advanceScroll();
    }
    drawCurrentLine();
    _display->Flush();
}

void CMainUI::drawLine(int index, int x) {
    const std::string& text = _lines[static_cast<size_t>(index)];
    const int y = index * _display->FontY();
    if (index != _curLine) {
        _display->DrawText(text.c_str(), x, y, false, 0, 0);
    } else if (_editPos >= 0) {
        // While editing, just the character at _editPos is inverted. The -1 and 255 below are the
        // pair that the fonts take as the whole line.
        _display->DrawText(text.c_str(), x, y, true, _editPos, _editPos + 1);
    } else {
        _display->DrawText(text.c_str(), x, y, true, -1, 255);
    }
}

void CMainUI::drawCurrentLine() {
    if (_curLine >= 0 && _curLine < static_cast<int>(_lines.size())) {
        // A negative x pushes the text out to the left: scroll 4 with a 16-pixel font starts it at
        // -32.
        drawLine(_curLine, -_scroll * _display->FontX() / 2);
    }
}

bool CMainUI::advanceScroll() {
    if (_curLine < 0 || _curLine >= static_cast<int>(_lines.size())) {
        return false;
    }
    const std::string& text = _lines[static_cast<size_t>(_curLine)];
    const int halves = CUtil::CountUtf8Width(text.c_str(), static_cast<int>(text.size()), _widthFactor);
    const int halfWidth = _display->FontX() / 2;
    // A line that fits needs no scrolling, and false spares the caller a flush.
    if (halves * halfWidth <= _display->SizeX()) {
        return false;
    }
    // Scrolling goes on while the rest is wider than the screen, then restarts. With 20 halves of
    // 8 pixels on 128 pixels the offsets run 0, 2, 4 and back to 0, because 16 * 8 just fits.
    _scroll = (halves - _scroll) * halfWidth > _display->SizeX() ? _scroll + kScrollStep : 0;
    return true;
}

// ---- Message boxes ----

void CMainUI::drawCentred(const std::string& text, int row) {
    // Text wider than the screen gets a negative x and loses about the same at both ends.
    const int x = (_display->SizeX() - lineWidth(text)) / 2;
    _display->DrawText(text.c_str(), x, row * _display->FontY(), false, 0, 0);
}

void CMainUI::showBox(const std::string& text) {
    // The caller holds _uiMutex and has checked _display. The flag makes Refresh leave the box
    // alone and the next key dismiss it.
    _msgBoxShown = true;
    _display->Clear();
    drawCentred(text, 1);
    _display->Flush();
    panelOn();
}

int CMainUI::MessageBox(const std::string& text) {
    std::lock_guard lock(_uiMutex);
    if (text.empty() || !_display) {
        return -1;
    }
    showBox(text);
    return 0;
}

int CMainUI::ShowMessage(const char* key, int row, int show) {
    std::lock_guard lock(_uiMutex);
    if (key == nullptr || !_display) {
        return -1;
    }
    _msgBoxShown = true;
    // With show at 0 the text is merely added to the back buffer and stays unseen until a later
    // flush. Otherwise the screen is cleared, shown and lit.
    if (show != 0) {
        _display->Clear();
    }
    drawCentred(_lang->Text(key), row);
    if (show != 0) {
        _display->Flush();
        panelOn();
    }
    return 0;
}

void CMainUI::DismissMsgBox() {
    // Only a box that was really showing asks for a redraw, so needless calls cost nothing.
    if (_msgBoxShown.exchange(false)) {
        _redraw = true;
    }
}

// ---- Status from the controller ----

void CMainUI::UpdateBat(int percent) {
    _status->battery = percent;
    // The warning comes up on each report below 10 percent, even after a key has dismissed it;
    // exactly 10 does not trigger it.
    if (percent < kLowBattery) {
        std::lock_guard lock(_uiMutex);
        if (_display) {
            showBox(_lang->Text("lowpower"));
        }
    }
}

void CMainUI::UpdateDiskFull() {
    std::lock_guard lock(_uiMutex);
    if (_display) {
        showBox(_lang->Text("diskfull"));
    }
}

void CMainUI::UpdateLang(int language) {
    std::lock_guard lock(_uiMutex);
    // Loading the same language again is avoided. For a new one the width factor, font and texts
    // change under one lock, so no drawing mixes two languages.
    if (language == _language) {
        return;
    }
    _language = language;
    _widthFactor = WidthFactorOf(language);
    if (_display) {
        _display->LangSet(language);
    }
    _lang->Load(language);
    _redraw = true;
}

void CMainUI::UpdateSats(int count) { markChanged(Exchanged(_status->sats, count)); }
void CMainUI::UpdateDiskUsage(int percent) { markChanged(Exchanged(_status->diskUsage, percent)); }
void CMainUI::UpdateWorkMode(int mode) { markChanged(Exchanged(_status->workMode, mode)); }
void CMainUI::UpdateSolStat(int status) { markChanged(Exchanged(_status->solStat, status)); }
void CMainUI::UpdateStatic(bool on) { markChanged(Exchanged(_status->staticOn, on)); }
void CMainUI::UpdateRecdTime(long seconds) { markChanged(Exchanged(_status->recdTime, seconds)); }

void CMainUI::UpdateSatVis(int gps, int glonass, int beidou, int galileo, int sbas, int qzss) {
    const int counts[] = {gps, glonass, beidou, galileo, sbas, qzss};
    bool changed = false;
    for (size_t i = 0; i < std::size(counts); ++i) {
        // Exchanged stands on the left of the or so that it runs for each count. The other way
        // round, the first change would keep the later counts from being stored.
        changed = Exchanged(_status->satVis[i], counts[i]) || changed;
    }
    markChanged(changed);
}

void CMainUI::UpdateNewSwVer(const std::string& version) {
    _status->SetNewSwVer(version);
    _redraw = true;
}

void CMainUI::UpdateDeviceId(const std::string& id) { _status->SetDeviceId(id); }

void CMainUI::UpdateCapability(int /*base*/, int /*rover*/, int /*staticRecording*/, int tilt, int uhfRadio,
                               int voice) {
    // The numbers become plain yes or no flags here. openItem reads tilt and uhfRadio to decide
    // which query pages open.
    _status->tilt = tilt != 0;
    _status->uhfRadio = uhfRadio != 0;
    _status->voice = voice != 0;
}

void CMainUI::UpdateWifiControlledByApp(int byApp) { _status->wifiByApp = byApp; }

void CMainUI::SetGnssBoard(int board) {
    // A board number outside 0 to 12 is ignored and the former one stays.
    if (board >= 0 && board <= kMaxGnssBoard) {
        _status->gnssBoard = board;
    }
}

void CMainUI::SetMsgRouter(CRouter* router) { _controller->SetRouter(router); }

void CMainUI::UpdateRadioInfo(const MenuRadioInfo& radio) {
    // Each part is checked by its own setter, so an empty list or a bad range keeps the old value
    // while the other parts are still taken over.
    RadioFreqSetMaxMin(radio.minFreq, radio.maxFreq);
    RadioFreqSetChans(radio.freqs.data(), static_cast<int>(radio.freqs.size()));
    RadioSetProts(radio.prots.data(), static_cast<int>(radio.prots.size()));
    RadioSetAirbauds(radio.airBauds.data(), static_cast<int>(radio.airBauds.size()));
}

void CMainUI::RadioFreqSetMaxMin(double min, double max) {
    // Both limits must be positive and in rising order, or neither is stored.
    if (min > 0 && max > 0 && min < max) {
        _status->ChangeRadio([min, max](MenuRadioInfo& radio) {
            radio.minFreq = min;
            radio.maxFreq = max;
        });
    }
}

void CMainUI::RadioFreqSetChans(const double* freqs, int count) {
    // A null or empty list does not clear the channels; the previous ones remain.
    if (freqs != nullptr && count > 0) {
        _status->ChangeRadio([freqs, count](MenuRadioInfo& radio) { radio.freqs.assign(freqs, freqs + count); });
    }
}

void CMainUI::RadioSetProts(const int* prots, int count) {
    if (prots != nullptr && count > 0) {
        _status->ChangeRadio([prots, count](MenuRadioInfo& radio) { radio.prots.assign(prots, prots + count); });
    }
}

void CMainUI::RadioSetAirbauds(const int* bauds, int count) {
    if (bauds != nullptr && count > 0) {
        _status->ChangeRadio([bauds, count](MenuRadioInfo& radio) { radio.airBauds.assign(bauds, bauds + count); });
    }
}

// ---- The menu's contents ----

std::string CMainUI::infoQuery(int id) {
    // The lock is taken here because the call comes from outside the drawing path; lineText
    // reaches _queries directly under its caller's lock.
    std::lock_guard lock(_uiMutex);
    return _queries->Text(id);
}

int CMainUI::updateData(XMLElement* item, bool load) {
    std::lock_guard lock(_uiMutex);
    return _binding->Update(item, load);
}

int CMainUI::uiEvent2SysCmd(int uiEvent) { return menu_events::SysCmdOf(uiEvent); }

int CMainUI::chooseIndex(const XMLElement* item, const std::string& valueText) {
    return CMenuBinding::ChooseIndex(item, valueText);
}

std::string CMainUI::chooseValue(const XMLElement* item, int index) { return CMenuBinding::ChooseValue(item, index); }

std::string CMainUI::getSolStatString(int status) { return CMenuQueries::SolStatKey(status); }

std::string CMainUI::getRtkQualStr(int level) { return CMenuQueries::RtkQualKey(level); }
