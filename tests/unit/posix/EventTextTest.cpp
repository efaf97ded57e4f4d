// The line that an event makes in syslog: its message, its inserted strings and its id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/EventText.h"

namespace {

struct EventCase {
    uint32_t id;
    std::vector<const char*> strings;
    std::string text;
};

TEST(EventTextTest, MessageStringsAndId) {
    const EventCase cases[] = {
        {100, {"ZepLPDServer"}, "service installed: ZepLPDServer (event 100)"},
        {101, {"ZepLPDServer"}, "service removed: ZepLPDServer (event 101)"},
        {102, {"ZepLPDServer"}, "service removal failed: ZepLPDServer (event 102)"},
        {103, {}, "service control handler could not be registered (event 103)"},
        {104, {}, "service failed to start (event 104)"},
        {105, {}, "service started (event 105)"},
        {106, {}, "service control request not handled (event 106)"},
        {108, {}, "service stop requested (event 108)"},
        {109,
         {"/var/spool/ZepLPDServer/", "Permission denied\r\n"},
         "spool folder unusable: /var/spool/ZepLPDServer/, Permission denied (event 109)"},
        // A system error text keeps its words, not its line end.
        {102,
         {"a", "Permission denied\r\n"},
         "service removal failed: a, Permission denied (event 102)"},
        // An id without a message still names its strings and itself.
        {107,
         {"/var/spool/x/", "No such file or directory\r\n"},
         "/var/spool/x/, No such file or directory (event 107)"},
        {999, {}, "(event 999)"},
    };
    for (const EventCase& c : cases) {
        EXPECT_EQ(platform::EventText(c.id, static_cast<int>(c.strings.size()), c.strings.data()),
                  c.text);
    }
}

}  // namespace
