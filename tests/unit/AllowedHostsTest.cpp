// The "AllowedHosts" list: addresses and prefixes, IPv4 and IPv6, the peers each lets in, and
// the entries it cannot read.
#include "lpd/AllowedHosts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/SpoolTestSupport.h"

namespace {

// Reads list texts into CLPDAllowedHosts with Read and asks Allows about single peers, which this
// helper turns from text into socket addresses. One test runs a table of lists that must read
// without a warning; the other covers entries that are skipped with one. The fixture starts the
// socket layer before each test and stops it afterwards, and its spool folder collects the log
// text that both tests check.
platform::SocketAddress Address(const char* pszText) {
    platform::SocketAddress address;
    EXPECT_TRUE(platform::ParseAddress(pszText, address)) << pszText;
    return address;
}

struct HostsCase {
    const char* pszList;
    std::vector<const char*> allowed;
    std::vector<const char*> refused;
};

class AllowedHostsTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running without the socket layer.
    void SetUp() override { ASSERT_EQ(0, platform::SocketStartup(0x0101)); }
    void TearDown() override { platform::SocketCleanup(); }

    spooltest::SpoolFolder m_Folder;
};

TEST_F(AllowedHostsTest, PeersInTheListAreAllowedAndOthersRefused) {
    for (const HostsCase& c : {
             HostsCase{"", {"192.0.2.1", "::1", "::ffff:10.0.0.1"}, {}},
             HostsCase{" ,\t", {"192.0.2.1", "2001:db8::1"}, {}},
             HostsCase{"127.0.0.1", {"127.0.0.1", "::ffff:127.0.0.1"}, {"127.0.0.2", "::1"}},
             HostsCase{"192.168.1.0/24, ::1",
                       {"192.168.1.0", "192.168.1.255", "::1", "::ffff:192.168.1.7"},
                       {"192.168.2.1", "192.168.0.255", "::2", "127.0.0.1"}},
             // A prefix that is no byte boundary, and an address with bits beyond its prefix.
             HostsCase{"10.0.0.0/9 172.16.5.4/12",
                       {"10.127.255.255", "172.31.0.1", "172.16.0.0"},
                       {"10.128.0.0", "172.32.0.0"}},
             HostsCase{"2001:db8::/32", {"2001:db8:ffff::1", "2001:db8::"}, {"2001:db9::1"}},
             HostsCase{"0.0.0.0/0", {"203.0.113.9", "::ffff:1.2.3.4"}, {"::1"}},
             HostsCase{"::/0", {"2001:db8::1", "::1"}, {"127.0.0.1"}},
             // An IPv4-mapped entry stands for the IPv4 addresses it maps.
             HostsCase{"::ffff:192.0.2.0/120", {"192.0.2.200"}, {"192.0.3.1"}},
         }) {
        SCOPED_TRACE(c.pszList);
        CLPDAllowedHosts hosts;
        hosts.Read(c.pszList);
        for (const char* pszPeer : c.allowed) {
            EXPECT_TRUE(hosts.Allows(Address(pszPeer))) << pszPeer;
        }
        for (const char* pszPeer : c.refused) {
            EXPECT_FALSE(hosts.Allows(Address(pszPeer))) << pszPeer;
        }
    }
    EXPECT_EQ(m_Folder.LogMessages(), "");
}

TEST_F(AllowedHostsTest, UnreadableEntriesAreLeftOutAndAListWithoutAnyRefusesEveryHost) {
    CLPDAllowedHosts hosts;
    hosts.Read("localhost,10.0.0.0/33 ::1/129 10.0.0.1/ 10.0.0.1/-1 10.0.0.1/+8 127.0.0.1");
    EXPECT_TRUE(hosts.Allows(Address("127.0.0.1")));
    // Three skipped entries begin with this very address, so dropping only their bad prefix and
    // keeping the address would let it in.
    EXPECT_FALSE(hosts.Allows(Address("10.0.0.1")));
    const std::string log = m_Folder.LogMessages();
    for (const char* pszEntry :
         {"localhost", "10.0.0.0/33", "::1/129", "10.0.0.1/", "10.0.0.1/-1", "10.0.0.1/+8"}) {
        EXPECT_NE(log.find(std::string("CLPDAllowedHosts::Read: WARNING AllowedHosts entry ") +
                           pszEntry + " is no address or prefix, ignored\r\n"),
                  std::string::npos)
            << pszEntry;
    }
    EXPECT_EQ(log.find("no valid entry"), std::string::npos);

    hosts.Read("printserver.example, 300.1.1.1");
    EXPECT_FALSE(hosts.Allows(Address("127.0.0.1")));
    EXPECT_FALSE(hosts.Allows(Address("::1")));
    EXPECT_NE(m_Folder.LogMessages().find("CLPDAllowedHosts::Read: WARNING AllowedHosts has no "
                                          "valid entry, every connection is refused\r\n"),
              std::string::npos);
}

}  // namespace
