// The field-book text command protocol: the dispatcher, acknowledgements
// and report framing.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procTextCmd(const char*, int, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTextCmdAck(CStrParser&, bool, int, const char*) { RX_NOT_BUILT(-1); }
int CKorvanRTK::sendToHb(const std::stringstream&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTextResponse(const std::stringstream&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procStatusMsg(unsigned, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::reportDevCap(int) { RX_NOT_BUILT(-1); }
