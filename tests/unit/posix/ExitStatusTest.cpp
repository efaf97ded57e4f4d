// The exit status of the service process on POSIX: each Win32 exit code of a start that failed
// becomes the sysexits.h status that names its cause.
#include <sysexits.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/ServiceHost.h"

namespace {

TEST(ExitStatusTest, EachCodeOfAFailedStartNamesItsCause) {
    const struct {
        uint32_t dwCode;
        int nStatus;
    } cases[] = {
        {0, EX_OK},
        {87, EX_CONFIG},    // a Port out of range
        {1009, EX_CONFIG},  // settings that cannot be read
        {82, EX_CANTCREAT},
        {10048, EX_UNAVAILABLE},  // the address is taken
        {10049, EX_UNAVAILABLE},  // not an address of this computer
        {10000, EX_UNAVAILABLE},
        {11999, EX_UNAVAILABLE},
        {12, EX_OSERR},  // no memory for a thread
        {256, EX_OSERR},
        {12000, EX_OSERR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ServiceExitStatus(c.dwCode), c.nStatus) << c.dwCode;
    }
}

}  // namespace
