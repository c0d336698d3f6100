// System commands: the internal action requests every front end posts.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procSysCmd(int, char*, int) { RX_NOT_BUILT(-1); }
