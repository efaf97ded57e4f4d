// The settings store: the registry's HKEY_LOCAL_MACHINE. Key paths are relative to it and use
// backslashes ("SOFTWARE\\Zep\\ZepLPDServer"); key paths and value names compare without regard
// to case; the empty value name is the key's unnamed default value.
//
// What each implementation must provide: the store survives the process and is shared by every
// process of the system (the server, its installer, an administrator's tools); a write is whole
// or not made, and loses no value that another writer added; values are listed in the store's
// own order; a read is cheap enough to be made for every log line. Where the store lives is
// stated in each implementation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Where the settings store is, in words for the usage text: a path, or the registry.
std::string SettingsLocation();

bool SettingsKeyExists(const char* key);
// Creates the key (and its parents) when missing; true when it exists afterwards.
bool SettingsCreateKey(const char* key);

// The names of the key's values, in the store's order; false when the key does not exist.
bool SettingsValueNames(const char* key, std::vector<std::string>& names);

// A string value (plain or expandable, not expanded); false when missing or of another type.
bool SettingsGetString(const char* key, const char* name, std::string& value);
// A dword value; false when missing or of another type.
bool SettingsGetDword(const char* key, const char* name, uint32_t& value);

// The type of a value as the getters see it: a String (plain or expandable) or a Dword reads,
// Other does not; Missing when the key or the value does not exist.
enum class SettingsType { Missing, String, Dword, Other };
SettingsType SettingsGetType(const char* key, const char* name);

// Set a value, creating the key when missing; false when the store cannot be written.
bool SettingsSetString(const char* key, const char* name, const std::string& value,
                       bool bExpandable);
bool SettingsSetDword(const char* key, const char* name, uint32_t value);

// What keeps the store's file from being read whole: the file cannot be read (it then reads as
// empty), a line is not text in the file's encoding, or some lines cannot be used (the getters
// see the rest). Such a file is never written: every set fails, and so does the creation of a
// key that it does not have. text names the file, the first line concerned and what is wrong,
// without a line end; false when there is no problem (a missing file is none: it is an empty
// store).
bool SettingsProblem(std::string& text);

}  // namespace platform
