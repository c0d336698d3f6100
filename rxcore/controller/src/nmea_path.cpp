// NMEA sentences of the GNSS board: the receiver status they update and
// the outputs they go to.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procNmeaMsg(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaGGA(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaGLL(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaGRS(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaGSA(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaGST(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaGSV(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaRMB(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaRMC(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaVTG(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaZDA(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaHDT(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaNTR(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaRMA(std::shared_ptr<CNmeaMsg>) { RX_NOT_BUILT(-1); }
