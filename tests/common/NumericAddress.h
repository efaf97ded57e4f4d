// A numeric IPv4 or IPv6 address and port as the system's socket address, the same with POSIX
// sockets and Windows Sockets. Included by each system's Loopback.cpp after its own socket
// headers; Length is its address length type.
#pragma once

#include <cstdint>

namespace testsupport {

// The address and port; its length in *pLength.
template <typename Length>
sockaddr_storage NumericAddress(const char* pszAddress, int port, Length* pLength) {
    sockaddr_storage address{};
    auto* pInet6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET6, pszAddress, &pInet6->sin6_addr) == 1) {
        pInet6->sin6_family = AF_INET6;
        pInet6->sin6_port = htons(static_cast<uint16_t>(port));
        *pLength = sizeof(sockaddr_in6);
        return address;
    }
    auto* pInet = reinterpret_cast<sockaddr_in*>(&address);
    pInet->sin_family = AF_INET;
    pInet->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, pszAddress, &pInet->sin_addr);
    *pLength = sizeof(sockaddr_in);
    return address;
}

}  // namespace testsupport
