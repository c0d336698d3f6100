#pragma once

#include "imu/stm32_boot.h"

// What the bootloader told about itself: one record for the process,
// created by the first request and filled by GET and GET_ID.
STBL_Info& TheBootInfo();
