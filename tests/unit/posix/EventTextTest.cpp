// The line that an event makes in syslog: its message from the message source with the strings
// inserted, and its id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/EventText.h"
#include "tests/unit/EventMessageCases.h"

namespace {

using eventtest::EventMessageCase;

void ExpectTexts(const std::vector<EventMessageCase>& cases) {
    for (const EventMessageCase& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(platform::EventText(c.id, static_cast<int>(c.strings.size()), c.strings.data()),
                  c.text);
    }
}

TEST(EventTextTest, EveryReportedIdHasItsTextWithTheStringsInserted) {
    std::vector<EventMessageCase> cases = eventtest::ReportedEvents();
    for (EventMessageCase& c : cases) {
        c.text += " (event " + std::to_string(c.id) + ")";
    }
    ExpectTexts(cases);
}

TEST(EventTextTest, LineEndsMissingStringsAndIdsWithoutAMessage) {
    ExpectTexts({
        // A system error text keeps its words, not its line end.
        {EV_SPOOL_UNUSABLE,
         {"/var/spool/ZepLPDServer/", "Permission denied\r\n"},
         "No file can be made in the spool folder /var/spool/ZepLPDServer/: Permission denied "
         "(event 109)"},
        // An insert whose string is missing stays as written; a null string inserts nothing.
        {EV_SPOOL_UNUSABLE,
         {"/var/spool/x/"},
         "No file can be made in the spool folder /var/spool/x/: %2 (event 109)"},
        {EV_INSTALLED, {nullptr}, "The  service was installed. (event 100)"},
        // Strings beyond the message's inserts are not shown.
        {EV_STARTED, {"a", "b"}, "The a service was started. (event 105)"},
        // An id without a message still names its strings and itself.
        {107,
         {"/var/spool/x/", "No such file or directory\r\n"},
         "/var/spool/x/, No such file or directory (event 107)"},
        {999, {}, "(event 999)"},
    });
}

}  // namespace
