// The hosts that may connect: the "AllowedHosts" setting's addresses and prefixes.
#pragma once

#include <string>
#include <vector>

#include "platform/Socket.h"

class CLPDAllowedHosts {
  public:
    // Until Read, every host.
    CLPDAllowedHosts() = default;
    // Takes a list of addresses and prefixes (192.168.1.0/24, ::1, 127.0.0.1), separated by
    // commas or blanks, in place of the hosts allowed so far; an empty list allows every host.
    // An entry that is no address or prefix is logged and left out; a list without any valid
    // entry allows no host, so that a list that cannot be read never opens the server to
    // everybody.
    void Read(const std::string& list);

    // Whether a peer of that address may connect. An IPv4 peer that reaches an IPv6 listener
    // (an IPv4-mapped address) is taken as the IPv4 address it is.
    bool Allows(const platform::SocketAddress& peer) const;

  private:
    // An address and how many of its leading bits a peer's address must share.
    struct Prefix {
        platform::SocketAddress address;
        int nBits;
    };
    // The prefix that an entry writes, or false.
    static bool ParseEntry(const std::string& entry, Prefix& prefix);
    static bool Matches(const Prefix& prefix, const platform::SocketAddress& peer);

    bool m_bEveryHost = true;
    std::vector<Prefix> m_Prefixes;
};
