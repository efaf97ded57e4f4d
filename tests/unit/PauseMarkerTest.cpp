// The name of a queue's pause marker: any queue name makes one file name in the spool folder,
// the same for names that differ only in case, and never one that a spool file or a job
// record can have.
#include <gtest/gtest.h>

#include <string>

#include "spool/PauseMarker.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

TEST(PauseMarkerTest, NameIsTheQueueNameInHexadecimalWithAFixedEnd) {
    spooltest::SpoolFolder folder;
    const struct {
        const char* pszQueue;
        const char* pszFile;
    } cases[] = {
        {"lp", "ZepLPDServer.6c70.paused"},
        {"LP", "ZepLPDServer.6c70.paused"},
        {"a/b\\c", "ZepLPDServer.612f625c63.paused"},
        {"\xC4 0", "ZepLPDServer.c42030.paused"},
        {"", "ZepLPDServer..paused"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folder.Path(c.pszFile), LPDPauseMarkerPath(c.pszQueue)) << c.pszQueue;
    }
}

TEST(PauseMarkerTest, KeepingTwiceKeepsOneMarkerAndForgettingRemovesIt) {
    spooltest::SpoolFolder folder;
    EXPECT_FALSE(LPDPauseKept("lp"));
    EXPECT_EQ(1, LPDKeepPause("lp"));
    EXPECT_EQ(1, LPDKeepPause("lp"));
    EXPECT_TRUE(LPDPauseKept("Lp"));
    EXPECT_FALSE(LPDPauseKept("lpr"));
    LPDForgetPause("LP");
    EXPECT_FALSE(LPDPauseKept("lp"));
    EXPECT_FALSE(spooltest::FileExists(folder.Path("ZepLPDServer.6c70.paused")));
}

}  // namespace
