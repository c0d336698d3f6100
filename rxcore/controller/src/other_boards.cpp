// Messages of the other board families: Unicore logs, Trimble packets and
// the maker's frames.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procUncbMsg(std::shared_ptr<CUncbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procUncbBaseinfo(std::shared_ptr<CUncbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procUncbAgric(std::shared_ptr<CUncbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procUncbVersion(std::shared_ptr<CUncbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTrmbMsg(std::shared_ptr<CTrmbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTrmbResp07(std::shared_ptr<CTrmbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTrmbResp4B(std::shared_ptr<CTrmbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTrmbResp55(std::shared_ptr<CTrmbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTrmbResp57(std::shared_ptr<CTrmbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTrmbResp64(std::shared_ptr<CTrmbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTrmbResp67(std::shared_ptr<CTrmbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTrmbResp82(std::shared_ptr<CTrmbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTrmbResp6E(std::shared_ptr<CTrmbMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procKorvanMsg(std::shared_ptr<CKorvanMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procKorvanPPPData(std::shared_ptr<CKorvanMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::requestVpxTrackInfo() { RX_NOT_BUILT(-1); }
