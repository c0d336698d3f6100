// The network correction links: rover client, base output, TCP push,
// source-table request and the CMCC service.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::initNtripCli(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::initNtripSrv(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::initNetPush(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::startSrcTblReq(unsigned short, const std::string&, const std::string&) { RX_NOT_BUILT(-1); }
int CKorvanRTK::updateSrcTable(std::string&) { RX_NOT_BUILT(-1); }
int CKorvanRTK::initCmccSdk() { RX_NOT_BUILT(-1); }
