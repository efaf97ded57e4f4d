// The settings this server reads from the settings store: the keys, and one row per value of
// the server's key with its type, its default, when it is read and where the manual page
// describes it, with a typed getter for each. Adding a setting takes a row in LPDSettings.cpp,
// a getter here, its paragraph in ZepLPDServer.reg(5) and a test.
//
// The device names' key is not here: the platform layer reads it itself where it maps device
// names to paths. Every getter may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Keys under HKEY_LOCAL_MACHINE.
inline constexpr const char* LPD_SERVER_KEY = "SOFTWARE\\Zep\\ZepLPDServer";
// One value per queue: its name is the queue's name; its data, when a non-empty string, names
// the queue's output device, and otherwise the name does.
inline constexpr const char* LPD_QUEUE_KEY = "SOFTWARE\\Zep\\ZepLPDServer\\Queue";
// The event sources' key; the service's name follows it.
inline constexpr const char* LPD_EVENT_SOURCE_KEY =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

enum class LPDSettingType { String, Dword };

enum class LPDSettingRead {
    AtStart,    // read once when the service starts
    AtEveryUse  // read afresh each time it is used
};

struct LPDSetting {
    const char* pszName;
    LPDSettingType type;
    // A dword's default; a string's default is pszDefault, as the manual page words it.
    uint32_t dwDefault;
    const char* pszDefault;
    LPDSettingRead read;
    // The subsection of KEYS AND VALUES in ZepLPDServer.reg(5) that describes it.
    const char* pszManualSection;
};

// Every value of the server's key, in the manual page's order.
std::span<const LPDSetting> LPDSettings();

// "Directory": the spool and log directory as set; nothing when the value is missing, not a
// string, or longer than the 259 characters it is read into. LPDGetDirectory completes it.
std::optional<std::string> LPDSettingDirectory();
// "Port": the TCP port to listen on, as set; LPDPortInRange says whether it can be used.
uint32_t LPDSettingPort();
// True for a port from 1 to 65535; the service does not start on any other "Port".
bool LPDPortInRange(uint32_t dwPort);
// "ListenAddress": the address to listen on; empty when not set, which means the computer's
// own host name.
std::string LPDSettingListenAddress();
// "IdleTimeout": seconds without a received byte before a connection is closed; 0 waits for
// ever.
uint32_t LPDSettingIdleTimeout();
// "AllowedHosts": the addresses and prefixes of the hosts that may connect; empty when not
// set, which allows every host.
std::string LPDSettingAllowedHosts();
// "KeepJobs": a clean stop keeps the waiting jobs and the one being printed, with their files
// and records, for the next start; and each job's record is on the disk before the job counts
// as accepted. Any value but 0 counts as 1.
bool LPDSettingKeepJobs();
// The output device of the queue whose value in the Queue key is named pszQueueValue: the
// value's data when it is a non-empty string, else the name itself. Read at every print, as
// the device names are.
std::string LPDSettingQueueDevice(const char* pszQueueValue);
