// The text of a socket address and the IPv4 address behind an IPv4-mapped one, the same on
// every system but for the IPv6 text itself.
#include <cstring>

#include "platform/Socket.h"

namespace platform {

SocketAddress Unmapped(const SocketAddress& address) {
    // ::ffff:a.b.c.d, the form in which a dual-stack socket sees an IPv4 peer.
    static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (address.nFamily != kAddressFamilyInet6 ||
        std::memcmp(address.address6, kPrefix, sizeof kPrefix) != 0) {
        return address;
    }
    SocketAddress inet;
    inet.nPort = address.nPort;
    std::memcpy(&inet.nAddress, address.address6 + sizeof kPrefix, sizeof inet.nAddress);
    return inet;
}

bool FormatAddress(const SocketAddress& address, char* text) {
    const SocketAddress shown = Unmapped(address);
    return shown.nFamily == kAddressFamilyInet6 ? FormatAddress6(shown, text)
                                                : FormatDottedAddress(shown.nAddress, text);
}

}  // namespace platform
