#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

// The dotted IPv4 address a TCP client connects to for a server text: a
// dotted address normalised (CUtil::TrimIpStr), anything else trimmed
// (CUtil::TrimUriStr) and resolved to the name's first IPv4 address
// (blocking). Empty when nothing is left.
std::string TcpServerAddress(const std::string& server);

// The IPv4 socket address of a dotted address and a port.
sockaddr_in Ipv4SocketAddress(const std::string& dotted, uint16_t port);

// Binds the socket to a dotted local address and port with SO_REUSEADDR
// set: bind's result.
int BindIpv4(int fd, const std::string& dotted, uint16_t port);
