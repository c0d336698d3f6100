// GPS time synchronisation: the offset between GPS time of week and the
// system counter, from the PPS and the best-position logs.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::TimeSyncProcGpstow(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int64_t CKorvanRTK::GetTimeSyncGpsSyscounterAdjVal() const { RX_NOT_BUILT(-1); }
void CKorvanRTK::InitTimeSyncData(_LocalTSync_t&) { RX_NOT_BUILT(); }
