// File, log and storage commands.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procFileDownReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procFileDeleteReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogCastReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogDownReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procDiskManage(CStrParser&, int) { RX_NOT_BUILT(-1); }
std::string CKorvanRTK::serializeFileInfo(const std::string&, const CFileStat&) { RX_NOT_BUILT(std::string()); }
