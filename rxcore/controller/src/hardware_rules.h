#pragma once

// What the controller derives from the hardware configuration of the
// device information.
namespace hwrules {

// The board type the controller works with: types 5 and 6 are handled as 2.
int ControllerBoard(int board);

// A UHF radio is fitted: radio module types 1 to 5.
bool RadioFitted(int radioModule);

// The loudspeaker is fitted: every device but those built in a year ending
// in 9 with a running manufacturing number up to 1345 (a device without
// serial number gives year 0, and so has it).
bool VoiceFitted(unsigned mfgSerial, unsigned inventYear);

}  // namespace hwrules
