// Key, field-book link, wireless, cellular, radio, voice, storage and raw
// board write events.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procBtnCmd(int, char*, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procBtCmd(int, char*, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procWifiCmd(int, char*, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procCellCmd(int, char*, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procRadioCmd(int, char*, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procAudioCmd(int, char*, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procDiskCmd(int, char*, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTestCmd(int, char*, int) { RX_NOT_BUILT(-1); }
