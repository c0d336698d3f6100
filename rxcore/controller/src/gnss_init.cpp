// The GNSS board's initialisation: board object, data port, ports and
// firmware upgrade.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::sysInitGnss(int) { RX_NOT_BUILT(-1); }
