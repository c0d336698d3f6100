// The controller's side of the camera glue: the algorithm library's start
// and stop and the vision bridge's callbacks.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::StartPhg() { RX_NOT_BUILT(-1); }
int CKorvanRTK::StopPhg() { RX_NOT_BUILT(-1); }
void CKorvanRTK::GetRoverInfoForVc(vc::RoverInfoParam&) { RX_NOT_BUILT(); }
int CKorvanRTK::ChangeConfigForVc() { RX_NOT_BUILT(-1); }
int CKorvanRTK::procCameraData(std::shared_ptr<CDataMsg>) { RX_NOT_BUILT(-1); }
