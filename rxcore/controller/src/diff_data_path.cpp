// The differential data path: corrections into the board as a rover, out
// over the links as a base, and the gate of the raw recording.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procDiffData(std::shared_ptr<CDataMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::inputStaticData(const char*, int) { RX_NOT_BUILT(-1); }
