// Binary logs of the GNSS board: dispatch by log id, the best position,
// its pairing with the RTK data log and the board's assertion messages.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procLogbMsg(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbBestpos(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::syncRtkStatus(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::syncBestPos(std::shared_ptr<CLogbMsg>, std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbAssertMsg(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbZentaCfg(int, const char*) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbKvnZenta(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
