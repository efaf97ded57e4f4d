// The program's message table, which the Event Viewer reads through the event source's
// EventMessageFile: the built program, loaded as a data file, gives each event id's text
// through FormatMessage, with the event's strings inserted.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/EventMessageCases.h"

namespace {

// The build names the program with its Unix path; Wine's drive Z: is the Unix root.
std::string WindowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') {
        std::replace(path.begin(), path.end(), '/', '\\');
        path = "Z:" + path;
    }
    return path;
}

// The text of the id in the module's table with the strings inserted, without the table's line
// end; empty when FormatMessage finds none.
std::string MessageText(HMODULE hModule, uint32_t id, const std::vector<const char*>& strings) {
    std::vector<DWORD_PTR> arguments(std::max<size_t>(strings.size(), 1));
    std::transform(strings.begin(), strings.end(), arguments.begin(),
                   [](const char* psz) { return reinterpret_cast<DWORD_PTR>(psz); });
    char* pszText = nullptr;
    const DWORD nLength =
        FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                           FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       hModule, id, 0, reinterpret_cast<char*>(&pszText), 0,
                       reinterpret_cast<va_list*>(arguments.data()));
    std::string text(pszText != nullptr ? pszText : "", nLength);
    LocalFree(pszText);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

TEST(Win32EventMessagesTest, TheProgramGivesEveryEventIdItsTextWithTheStrings) {
    const std::string program = WindowsPath(ZEPLPD_SERVER_PATH);
    HMODULE hModule = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(hModule, nullptr) << program << ": error " << GetLastError();
    for (const eventtest::EventMessageCase& c : eventtest::ReportedEvents()) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(MessageText(hModule, c.id, c.strings), c.text);
    }
    // An id the program does not report has no text.
    EXPECT_EQ(MessageText(hModule, 107, {}), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    FreeLibrary(hModule);
}

}  // namespace
