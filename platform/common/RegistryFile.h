// The settings file's text: a registry export ("Windows Registry Editor Version 5.00" or
// "REGEDIT4", as reg export writes it), parsed from any bytes, queried under
// HKEY_LOCAL_MACHINE, edited and written back.
//
// The document keeps every line's bytes as read. An edit replaces or inserts only the lines of
// the value or key it touches, in the file's own encoding (UTF-8, or UTF-16LE after a byte-order
// mark) and line end, so that serialising an unedited document gives back the bytes it was
// parsed from. Pure: no system calls. Not thread-safe; its owner serialises all use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class RegistryFile {
  public:
    enum class ValueType { String, ExpandString, Dword, Other };

    struct Value {
        ValueType type = ValueType::Other;
        std::string text;    // String and ExpandString: the text in UTF-8, up to its first NUL
        uint32_t dword = 0;  // Dword
    };

    enum class EditResult {
        Unchanged,  // nothing to do: the document already says so
        Changed,    // the document was edited; serialise and store it
        Rejected,   // a key path or value name that a line cannot hold (a CR or LF in it)
    };

    // An empty document, as a missing file reads.
    RegistryFile() = default;
    // Parses any bytes; lines that are not understood are kept and ignored.
    explicit RegistryFile(std::string_view bytes);

    // The lines, counted from 1, that an import could not use: neither blank, a comment, the
    // header, a section nor a value. A string in hex data without its terminating NUL was cut
    // off (regedit always writes the NUL); such a value is not used and its first line counts.
    const std::vector<size_t>& UnusableLines() const { return m_UnusableLines; }
    // The first line, counted from 1, that is not text in the file's encoding: not UTF-8, or in
    // a file that starts with the UTF-16LE byte-order mark not UTF-16LE (a lone surrogate, an
    // odd last byte); a NUL is no text in either. 0 when every line is text.
    size_t UndecodableLine() const { return m_nUndecodableLine; }
    // True for a file that starts with the UTF-16LE byte-order mark.
    bool IsUtf16() const { return m_bUtf16; }
    // True when an import could use every line: each is text and none is unusable.
    bool IsWhole() const { return m_nUndecodableLine == 0 && m_UnusableLines.empty(); }

    // The document's bytes: the parsed ones with the edits applied.
    std::string Serialize() const;

    // Key paths are relative to HKEY_LOCAL_MACHINE, components separated by backslashes (empty
    // components are ignored; "" is the root). Paths and value names compare without regard to
    // ASCII case; the empty name is the key's unnamed default value.
    bool KeyExists(std::string_view key) const;
    // The key's value names in the file's order; false when the key does not exist.
    bool ValueNames(std::string_view key, std::vector<std::string>& names) const;
    // The value, or null when the key or the value does not exist.
    const Value* FindValue(std::string_view key, std::string_view name) const;

    // Adds a section for the key at the end unless the key exists.
    EditResult CreateKey(std::string_view key);
    // Replaces the value's line(s) in place, or adds the value after the last value of the
    // key's last section, or adds the key as a new section at the end; an existing value keeps
    // the spelling of its name. A plain string is written "Name"="text" (as hex(1) when it
    // holds a line break), an expandable one as hex(2) (UTF-16LE, NUL-terminated), a dword as
    // dword:%08x. A value that already has this type and data is left as it is (Unchanged).
    EditResult SetString(std::string_view key, std::string_view name, std::string_view text,
                         bool bExpandable);
    EditResult SetDword(std::string_view key, std::string_view name, uint32_t value);

  private:
    // One line: its bytes as stored, line end included, and its text in UTF-8 without it.
    struct Line {
        std::string raw;
        std::string text;
    };

    // A value as the file defines it; a deleted one stays as a gap so that positions hold.
    struct Slot {
        std::string name;
        Value value;
        size_t nFirstLine = 0;
        size_t nLines = 0;
        bool bPresent = true;
    };

    // A key named by at least one section (since the last deletion of it).
    struct Key {
        std::string path;         // as the first of its sections spells it
        size_t nInsertAfter = 0;  // last value line of its last section, or that header
        std::vector<Slot> slots;
        std::map<std::string, size_t> slotByName;  // folded name -> index in slots
    };

    void SplitLines(std::string_view body);
    void FindUndecodableLine();
    void Index();
    bool IndexSection(std::string_view text, size_t nLine, Key*& pCurrent);
    bool IndexValue(size_t& nLine, Key* pCurrent);
    std::string JoinHex(std::string_view first, size_t& nLine) const;

    const Key* FindKey(std::string_view key) const;
    std::string_view StoredName(std::string_view key, std::string_view name) const;
    EditResult PutValue(std::string_view key, std::string_view name,
                        const std::vector<std::string>& lines);
    void AppendSection(std::string_view key, const std::vector<std::string>& lines);
    void Splice(size_t nAt, size_t nRemove, const std::vector<std::string>& texts);
    std::string Encode(std::string_view text) const;
    bool Terminated(const Line& line) const;

    bool m_bUtf16 = false;
    bool m_bCrLf = false;         // new lines end in CR LF: the file mostly uses it
    bool m_bAnsiStrings = false;  // REGEDIT4: hex string data is single-byte, not UTF-16LE
    std::string m_Prefix;         // the byte-order mark
    std::string m_Suffix;         // an odd last byte of a UTF-16LE file
    std::vector<Line> m_Lines;
    std::map<std::string, Key> m_Keys;  // folded canonical path -> key
    std::vector<size_t> m_UnusableLines;
    size_t m_nUndecodableLine = 0;
};

}  // namespace platform
