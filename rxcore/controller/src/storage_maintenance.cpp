// Freeing storage: the run's dump files, old debug directories, the whole
// storage on request.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

long CKorvanRTK::deleteCurDumpFile() { RX_NOT_BUILT(-1); }
void CKorvanRTK::deleteLogDir(long) { RX_NOT_BUILT(); }
int CKorvanRTK::clearDisk() { RX_NOT_BUILT(-1); }
