/*
 * Tells whether a dotted IPv4 address belongs to one of this host's interfaces; text that doesn't
 * parse or a failed listing gives false.
 */
#include "iobase/own_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <memory>

bool IsInterfaceAddress(const std::string& dotted) {
    in_addr address{};
    ifaddrs* list = nullptr;
    if (inet_pton(AF_INET, dotted.c_str(), &address) != 1 || getifaddrs(&list) != 0) {
        return false;
    }
    // Frees the list on both returns below.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address.s_addr) {
            return true;
        }
    }
    return false;
}
