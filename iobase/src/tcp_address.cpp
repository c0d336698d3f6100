/*
 * Turns a server name or dotted address into the text and socket structure that IPv4 calls take,
 * and binds sockets to a local address.
 */
#include "iobase/tcp_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "iobase/cutil.h"

std::string TcpServerAddress(const std::string& server) {
    std::string address = server;
    if (CUtil::IsIPAddress(address)) {
        CUtil::TrimIpStr(address);
        return address;
    }
    CUtil::TrimUriStr(address);
    return CUtil::GetServerAddress(address.c_str());
}

sockaddr_in Ipv4SocketAddress(const std::string& dotted, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr(dotted.c_str());
    return address;
}

int BindIpv4(int fd, const std::string& dotted, uint16_t port) {
    const int reuse = 1;
    // Must come before bind, which is where it counts: it lets a port be taken again while old
    // connections on it linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in local = Ipv4SocketAddress(dotted, port);
    return bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
}
