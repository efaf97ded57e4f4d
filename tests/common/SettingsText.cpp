/*
 * Assembles registry-export text line by line. Key, String and Dword all go through Line, which
 * adds the line end and returns the builder for chaining.
 */
#include "tests/common/SettingsText.h"

#include <cstdio>

namespace testsupport {

namespace {

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // The text C:\a"b becomes "C:\\a\"b" with its surrounding quotes.
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string Utf16Le(std::string_view ascii) {
    std::string bytes;
    for (const char c : ascii) {
        bytes += c;
        // The zero high byte is correct only for ASCII input.
        bytes += '\0';
    }
    return bytes;
}

std::string Utf16Export(std::string_view ascii) {
    return "\xFF\xFE" + Utf16Le(ascii);
}

// m_LineEnd is declared before m_Text, so it is already set when the header line uses it.
SettingsText::SettingsText(std::string lineEnd)
    : m_LineEnd(std::move(lineEnd)), m_Text("Windows Registry Editor Version 5.00" + m_LineEnd) {}

SettingsText& SettingsText::Key(const std::string& path) {
    return Line("").Line("[HKEY_LOCAL_MACHINE\\" + path + "]");
}

SettingsText& SettingsText::String(const std::string& name, const std::string& text) {
    return Line(Quoted(name) + "=" + Quoted(text));
}

SettingsText& SettingsText::Dword(const std::string& name, uint32_t value) {
    char szHex[9];
    // Padded to eight digits: 515 becomes 00000203.
    std::snprintf(szHex, sizeof szHex, "%08x", value);
    return Line(Quoted(name) + "=dword:" + szHex);
}

SettingsText& SettingsText::Line(const std::string& line) {
    m_Text += line + m_LineEnd;
    return *this;
}

}  // namespace testsupport
