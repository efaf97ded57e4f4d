// The conversions between SocketAddress and the system's socket addresses, which POSIX and
// Windows Sockets define alike. Included by each system's Socket.cpp after its own socket
// headers (sockaddr_in, sockaddr_in6, sockaddr_storage); Length is its address length type.
#pragma once

#include <cstring>

#include "platform/Socket.h"

namespace platform {

// The system's form of address; its length in *pLength.
template <typename Length>
sockaddr_storage ToNative(const SocketAddress& address, Length* pLength) {
    sockaddr_storage native{};
    if (address.nFamily == kAddressFamilyInet6) {
        auto* pNative = reinterpret_cast<sockaddr_in6*>(&native);
        pNative->sin6_family = AF_INET6;
        pNative->sin6_port = address.nPort;
        std::memcpy(&pNative->sin6_addr, address.address6, sizeof address.address6);
        pNative->sin6_scope_id = address.nScope;
        *pLength = sizeof(sockaddr_in6);
    } else {
        auto* pNative = reinterpret_cast<sockaddr_in*>(&native);
        pNative->sin_family = address.nFamily;
        pNative->sin_port = address.nPort;
        pNative->sin_addr.s_addr = address.nAddress;
        *pLength = sizeof(sockaddr_in);
    }
    return native;
}

inline SocketAddress FromNative(const sockaddr_storage& native) {
    SocketAddress address;
    if (native.ss_family == AF_INET6) {
        const auto* pNative = reinterpret_cast<const sockaddr_in6*>(&native);
        address.nFamily = kAddressFamilyInet6;
        address.nPort = pNative->sin6_port;
        std::memcpy(address.address6, &pNative->sin6_addr, sizeof address.address6);
        address.nScope = pNative->sin6_scope_id;
    } else {
        const auto* pNative = reinterpret_cast<const sockaddr_in*>(&native);
        address.nFamily = pNative->sin_family;
        address.nPort = pNative->sin_port;
        address.nAddress = pNative->sin_addr.s_addr;
    }
    return address;
}

}  // namespace platform
