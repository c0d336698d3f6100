// The satellite tables and the board's status reports.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procLogbSatvis(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbRangeCMP(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbVersion(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbTempSensor(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbRefstation(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbPPPSolution(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbPPPTrackInfo(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbPPPBeamTable(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbBaseAntenna(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbSatvisAll(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogbRange(std::shared_ptr<CLogbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::refreshSatsInfo() { RX_NOT_BUILT(-1); }
int CKorvanRTK::updateBaseAntenna(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procBaseBUB(std::shared_ptr<CDataMsg>) { RX_NOT_BUILT(-1); }
