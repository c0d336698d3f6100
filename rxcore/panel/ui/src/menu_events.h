#pragma once

#include "menu_controller.h"

// The commands a taken menu value sends: UI events map onto system commands,
// and the item kind decides how each one travels.
namespace menu_events {

// The system command of a UI event, 0 for none.
int SysCmdOf(int uiEvent);

// What a "choose" item with this event sends.
MenuCommand ChooseCommand(int uiEvent);
// What a "confirm" item with this event sends.
MenuCommand ConfirmCommand(int uiEvent);
// A system command posted to the command thread (panel woken or switched off).
MenuCommand SysPost(int sysCmd);

}  // namespace menu_events
