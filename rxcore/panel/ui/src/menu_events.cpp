/*
 * Turns the event of a taken menu value into the command to send. SysCmdOf looks the event up in
 * one table, CommonCommand settles the cases that don't depend on the item kind, and ChooseCommand
 * or ConfirmCommand picks the route for the rest. Nothing is sent here: the caller passes the
 * returned MenuCommand to the controller.
 */
#include "menu_events.h"

#include <algorithm>
#include <initializer_list>

#include "iobase/rtk_types.h"

namespace menu_events {

namespace {

struct EventMapping {
    int uiEvent;
    int sysCmd;
};

// 2024 maps onto the wireless command WIFI_CMD_APPLY rather than a system
// command; 4010 onto command 56, which has no name.
constexpr int kWifiApply = WIFI_CMD_APPLY;
constexpr int kUnnamedSysCmd = 56;

// An event missing here is reported as 0, so no row may map onto 0. The first row with a matching
// event wins.
constexpr EventMapping kEventMap[] = {
    {2000, SYS_CMD_BASE_MODE},  {2001, SYS_CMD_ROVER_MODE},  {2002, SYS_CMD_STATIC_RECD},  {2003, SYS_CMD_SET_LANG},
    {2013, SYS_CMD_SET_IMU},    {2014, SYS_CMD_SINGLE_MODE}, {2015, SYS_CMD_DATAOUT_CFG},  {2016, SYS_CMD_RTK_QUAL},
    {2019, SYS_CMD_RTK_RESET},  {2020, SYS_CMD_CHANGE_BAT},  {2022, SYS_CMD_GNSS_MASK},    {2023, SYS_CMD_LOGDUMP_CFG},
    {2024, kWifiApply},         {2080, SYS_CMD_DEL_ALL},     {2081, SYS_CMD_LOG_DOWNLOAD}, {2082, SYS_CMD_DEL_LOGS},
    {2083, SYS_CMD_DEL_STATIC}, {2091, SYS_CMD_SERIAL_OUT},  {2092, SYS_CMD_TCP_CAST},     {2098, SYS_CMD_NETPUSH_SET},
    {2100, SYS_CMD_NTRIP_CAST}, {4010, kUnnamedSysCmd},
};

bool OneOf(int value, std::initializer_list<int> set) { return std::ranges::find(set, value) != set.end(); }

// The forms every item kind shares: an event without system command goes
// back to the controller as itself, the wireless apply to the Wi-Fi worker.
bool CommonCommand(int uiEvent, int sysCmd, MenuCommand& command) {
    if (sysCmd == 0) {
        command = {MenuCommand::Via::kSendCmd, CMD_UI, uiEvent};
        return true;
    }
    // The test goes by number alone, so no system command in the table may share the value of
    // WIFI_CMD_APPLY.
    if (sysCmd == kWifiApply) {
        command = {MenuCommand::Via::kSendMsg, CMD_WIFI, WIFI_CMD_APPLY, DEVT_WIFI};
        return true;
    }
    // The command is left untouched here, and the caller must build its own.
    return false;
}

}  // namespace

int SysCmdOf(int uiEvent) {
    const auto mapping = std::ranges::find(kEventMap, uiEvent, &EventMapping::uiEvent);
    return mapping == std::end(kEventMap) ? 0 : mapping->sysCmd;
}

MenuCommand ChooseCommand(int uiEvent) {
    const int sysCmd = SysCmdOf(uiEvent);
    MenuCommand command{};
    if (CommonCommand(uiEvent, sysCmd, command)) {
        return command;
    }
    // These two run at once on the caller's thread. Event 2003 therefore takes effect before the
    // send returns, while 2000 is only queued.
    if (OneOf(sysCmd, {SYS_CMD_SET_LANG, kUnnamedSysCmd})) {
        return {MenuCommand::Via::kSendCmd, CMD_SYS, sysCmd};
    }
    return {MenuCommand::Via::kSendCmdNBRecord, CMD_SYS, sysCmd};
}

MenuCommand ConfirmCommand(int uiEvent) {
    const int sysCmd = SysCmdOf(uiEvent);
    MenuCommand command{};
    if (CommonCommand(uiEvent, sysCmd, command)) {
        return command;
    }
    if (OneOf(sysCmd, {SYS_CMD_SERIAL_OUT, kUnnamedSysCmd})) {
        return {MenuCommand::Via::kSendCmd, CMD_SYS, sysCmd};
    }
    // These two differ from the remaining confirm commands only in their destination, 0 instead of
    // DEVT_DISP.
    if (OneOf(sysCmd, {SYS_CMD_DEL_STATIC, SYS_CMD_LOG_DOWNLOAD})) {
        return {MenuCommand::Via::kSendCmdNBMessage, CMD_SYS, sysCmd, 0};
    }
    return {MenuCommand::Via::kSendCmdNBMessage, CMD_SYS, sysCmd, DEVT_DISP};
}

MenuCommand SysPost(int sysCmd) { return {MenuCommand::Via::kSendCmdNBRecord, CMD_SYS, sysCmd}; }

}  // namespace menu_events
