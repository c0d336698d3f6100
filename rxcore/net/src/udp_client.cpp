/*
 * Names the UDP channel and closes its socket; closing without one does nothing and also returns
 * 0.
 */
#include "net/udp_client.h"

#include <unistd.h>

#include "logging/logger_helper.h"

CUdpClient::CUdpClient() : CBaseIo(IO_TYPE_UDP, 0, false) { _path = "udpcli"; }

CUdpClient::~CUdpClient() { RemoveFromIoList(); }

int CUdpClient::Close() {
    if (const int fd = TakeHandle(); fd >= 0) {
        RTK_LOGI("close fd: %d", fd);
        ::close(fd);
    }
    return 0;
}
