// The system information record of the device information block with any
// content: checked as read from the partition, then, made valid (magic and
// checksum), decoded into the hardware configuration and the identity texts
// the controller and the field book use.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/device_info_store.h"
#include "config/devinfo_format.h"
#include "fuzz_sandbox.h"

namespace {

// A store over an empty sandbox root: no partition, so it starts on its
// defaults and nothing is ever written.
CDeviceInfoStore& Store() {
    static fuzz::SandboxRoot root{"devinfo_record"};
    static CDeviceInfoStore* store = new CDeviceInfoStore();
    return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SysInfo_tag info{};
    std::memcpy(&info, data, size < sizeof info ? size : sizeof info);
    devinfo::CheckSysValid(&info);

    devinfo::SetMagic(info.magic);
    info.crc = devinfo::SysInfoChecksum(info);
    CDeviceInfoStore& store = Store();
    store.extractSysInfo(&info);
    store.SetSysInfo(&info);
    volatile size_t sink = 0;
    sink = sink + store.GetSerial().size() + store.GetProdNum().size() + store.GetDeviceID().size() +
           store.GetHwInfo().size() + store.MfgSerial() + store.InventWeek() + store.InventYear();
    return 0;
}
