// A builder for settings files in the registry-export text the server reads:
//
//   SettingsText().Key(kServerKey).String("Directory", path).Dword("Port", 515).Text()
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

inline constexpr const char* kServerKey = "SOFTWARE\\Zep\\ZepLPDServer";
inline constexpr const char* kQueueKey = "SOFTWARE\\Zep\\ZepLPDServer\\Queue";
inline constexpr const char* kDosDevicesKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\DOS Devices";

// ASCII text as UTF-16LE, without a byte-order mark.
std::string Utf16Le(std::string_view ascii);
// ASCII text as UTF-16LE with its byte-order mark, as reg export writes a settings file.
std::string Utf16Export(std::string_view ascii);

class SettingsText {
  public:
    // Starts with the export header; every line ends in lineEnd.
    explicit SettingsText(std::string lineEnd = "\r\n");

    // A key line under HKEY_LOCAL_MACHINE, after a blank line.
    SettingsText& Key(const std::string& path);
    // A string value; a backslash or a double quote in the name or the text is escaped.
    SettingsText& String(const std::string& name, const std::string& text);
    // A dword value, in eight hexadecimal digits.
    SettingsText& Dword(const std::string& name, uint32_t value);
    // Any line as it is.
    SettingsText& Line(const std::string& line);

    const std::string& Text() const { return m_Text; }

  private:
    std::string m_LineEnd;
    std::string m_Text;
};

}  // namespace testsupport
