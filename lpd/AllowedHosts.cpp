// The hosts that may connect, read from the "AllowedHosts" setting.
#include "lpd/AllowedHosts.h"

#include <cstdint>
#include <cstring>

#include "lpd/LPDParse.h"
#include "support/LPDLog.h"

namespace {

constexpr int kInetBits = 32;
constexpr int kInet6Bits = 128;
// The bits of ::ffff:0:0/96, in front of an IPv4-mapped address.
constexpr int kMappedPrefixBits = 96;
constexpr const char* kSeparators = ", \t\r\n";

// The address's bytes in network order, and how many bits they hold.
const uint8_t* Bytes(const platform::SocketAddress& address, int* pnBits) {
    if (address.nFamily == platform::kAddressFamilyInet6) {
        *pnBits = kInet6Bits;
        return address.address6;
    }
    *pnBits = kInetBits;
    // The result points into the caller's address, so it is valid only as long as that object is.
    return reinterpret_cast<const uint8_t*>(&address.nAddress);
}

}  // namespace

void CLPDAllowedHosts::Read(const std::string& list) {
    m_bEveryHost = true;
    m_Prefixes.clear();
    size_t nStart = list.find_first_not_of(kSeparators);
    while (nStart != std::string::npos) {
        const size_t nEnd = list.find_first_of(kSeparators, nStart);
        // For the last entry nEnd is npos; substr then stops at the end of the list, and the
        // search from npos below finds nothing, which ends the loop.
        const std::string entry = list.substr(nStart, nEnd - nStart);
        // Cleared before the entry is parsed, so that a list of nothing but bad entries refuses
        // everyone instead of allowing everyone.
        m_bEveryHost = false;
        Prefix prefix;
        if (ParseEntry(entry, prefix)) {
            m_Prefixes.push_back(prefix);
        } else {
            LPDLog(
                "CLPDAllowedHosts::Read: WARNING AllowedHosts entry %s is no address or prefix, "
                "ignored\r\n",
                entry.c_str());
        }
        nStart = list.find_first_not_of(kSeparators, nEnd);
    }
    if (!m_bEveryHost && m_Prefixes.empty()) {
        LPDLog(
            "CLPDAllowedHosts::Read: WARNING AllowedHosts has no valid entry, every connection is "
            "refused\r\n");
    }
}

bool CLPDAllowedHosts::ParseEntry(const std::string& entry, Prefix& prefix) {
    const size_t nSlash = entry.find('/');
    if (!platform::ParseAddress(entry.substr(0, nSlash).c_str(), prefix.address)) {
        return false;
    }
    int nMaxBits = 0;
    Bytes(prefix.address, &nMaxBits);
    // Without a slash the whole address must match: 32 bits for IPv4, 128 for IPv6.
    prefix.nBits = nMaxBits;
    if (nSlash != std::string::npos) {
        const std::string bits = entry.substr(nSlash + 1);
        // Digits only: LPDParseNumber alone would also take blanks, a sign and an empty text.
        if (bits.empty() || bits.find_first_not_of("0123456789") != std::string::npos ||
            !LPDParseNumber(bits.c_str(), &prefix.nBits) || prefix.nBits > nMaxBits) {
            return false;
        }
    }
    // An IPv4-mapped entry stands for the IPv4 addresses it maps, as peers are compared.
    const platform::SocketAddress inet = platform::Unmapped(prefix.address);
    if (inet.nFamily != prefix.address.nFamily) {
        prefix.address = inet;
        prefix.nBits = prefix.nBits > kMappedPrefixBits ? prefix.nBits - kMappedPrefixBits : 0;
    }
    return true;
}

bool CLPDAllowedHosts::Matches(const Prefix& prefix, const platform::SocketAddress& peer) {
    if (prefix.address.nFamily != peer.nFamily) {
        return false;
    }
    // A scoped (link-local) entry names the interface too.
    if (prefix.address.nScope != 0 && prefix.address.nScope != peer.nScope) {
        return false;
    }
    int nMaxBits = 0;
    const uint8_t* pPrefix = Bytes(prefix.address, &nMaxBits);
    const uint8_t* pPeer = Bytes(peer, &nMaxBits);
    const int nWhole = prefix.nBits / 8;
    if (std::memcmp(pPrefix, pPeer, static_cast<size_t>(nWhole)) != 0) {
        return false;
    }
    const int nRest = prefix.nBits % 8;
    // A full-length prefix has to end here: for an IPv4 /32, nWhole is 4, one past the last
    // address byte.
    if (nRest == 0) {
        return true;
    }
    const auto mask = static_cast<uint8_t>(0xFF << (8 - nRest));
    return (pPrefix[nWhole] & mask) == (pPeer[nWhole] & mask);
}

bool CLPDAllowedHosts::Allows(const platform::SocketAddress& peer) const {
    if (m_bEveryHost) {
        return true;
    }
    // Entries were unmapped when parsed, so the peer must be too, or the family check in Matches
    // would turn a mapped IPv4 peer away.
    const platform::SocketAddress address = platform::Unmapped(peer);
    for (const Prefix& prefix : m_Prefixes) {
        if (Matches(prefix, address)) {
            return true;
        }
    }
    return false;
}
