// The settings file's text: parsing, queries and line-preserving edits (see RegistryFile.h).
#include "platform/common/RegistryFile.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/AsciiCase.h"
#include "platform/common/Utf16.h"

namespace platform {

namespace {

using Value = RegistryFile::Value;
using ValueType = RegistryFile::ValueType;

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kRootShort = "HKLM";
constexpr uint32_t kTypeString = 1;
constexpr uint32_t kTypeExpandString = 2;
constexpr uint32_t kTypeBinary = 3;
constexpr uint32_t kTypeDword = 4;
// regedit ends a line of hex data with a backslash once it is longer than this.
constexpr size_t kHexWrapColumn = 76;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view TrimLeft(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && IsBlank(text[n])) {
        ++n;
    }
    return text.substr(n);
}

std::string_view TrimRight(std::string_view text) {
    size_t n = text.size();
    while (n > 0 && IsBlank(text[n - 1])) {
        --n;
    }
    return text.substr(0, n);
}

// What may follow a value's data on its line: blanks and a comment.
bool IsTail(std::string_view text) {
    text = TrimLeft(text);
    return text.empty() || text[0] == ';';
}

bool FitsOnLine(std::string_view text) {
    return text.find_first_of("\r\n") == text.npos;
}

// The key path's components joined by single backslashes; empty components are dropped.
std::string Canonical(std::string_view key) {
    std::string path;
    size_t nStart = 0;
    while (nStart <= key.size()) {
        const size_t nEnd = std::min(key.find('\\', nStart), key.size());
        if (nEnd > nStart) {
            if (!path.empty()) {
                path += '\\';
            }
            path.append(key.substr(nStart, nEnd - nStart));
        }
        nStart = nEnd + 1;
    }
    return path;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Takes a quoted text ("..." with the escapes \\ and \"; any other backslash stands for
// itself) from the start of text, which starts with the quote; false when it is not closed.
bool TakeQuoted(std::string_view& text, std::string& out) {
    out.clear();
    for (size_t n = 1; n < text.size(); ++n) {
        if (text[n] == '"') {
            text.remove_prefix(n + 1);
            return true;
        }
        if (text[n] == '\\' && n + 1 < text.size() && (text[n + 1] == '\\' || text[n + 1] == '"')) {
            ++n;
        }
        out += text[n];
    }
    return false;
}

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string NamePrefix(std::string_view name) {
    return (name.empty() ? "@" : Quoted(name)) + "=";
}

// One to eight hex digits followed by the line's tail.
bool ParseDword(std::string_view text, uint32_t& value) {
    size_t n = 0;
    value = 0;
    for (; n < text.size() && HexDigit(text[n]) >= 0; ++n) {
        if (n == 8) {
            return false;
        }
        value = value << 4 | static_cast<uint32_t>(HexDigit(text[n]));
    }
    return n > 0 && IsTail(text.substr(n));
}

// Takes the type of hex data from text, which follows "hex": "hex:" is binary data, "hex(N):"
// data of type N (hex digits).
bool TakeHexType(std::string_view& text, uint32_t& type) {
    type = kTypeBinary;
    if (!text.empty() && text[0] == '(') {
        const size_t nClose = text.find(')');
        if (nClose == text.npos || nClose < 2 || nClose > 9) {
            return false;
        }
        type = 0;
        for (size_t n = 1; n < nClose; ++n) {
            if (HexDigit(text[n]) < 0) {
                return false;
            }
            type = type << 4 | static_cast<uint32_t>(HexDigit(text[n]));
        }
        text.remove_prefix(nClose + 1);
    }
    if (text.empty() || text[0] != ':') {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

// Bytes of one or two hex digits separated by commas, with blanks around them and a final
// comma allowed.
bool ParseHexBytes(std::string_view text, std::string& bytes) {
    bytes.clear();
    text = TrimRight(TrimLeft(text));
    size_t nStart = 0;
    while (nStart < text.size()) {
        const size_t nEnd = std::min(text.find(',', nStart), text.size());
        const std::string_view token = TrimRight(TrimLeft(text.substr(nStart, nEnd - nStart)));
        if (token.empty() || token.size() > 2) {
            return false;
        }
        int byte = 0;
        for (char c : token) {
            if (HexDigit(c) < 0) {
                return false;
            }
            byte = byte * 16 + HexDigit(c);
        }
        bytes += static_cast<char>(byte);
        nStart = nEnd + 1;
    }
    return true;
}

// String data as regedit writes it ends in a NUL (a unit of two in UTF-16LE); data without one
// was cut off. No data at all is the empty string.
bool StringTerminated(const std::string& bytes, bool bAnsiStrings) {
    if (bytes.empty()) {
        return true;
    }
    if (bAnsiStrings) {
        return bytes.find('\0') != std::string::npos;
    }
    for (size_t n = 0; n + 1 < bytes.size(); n += 2) {
        if (bytes[n] == '\0' && bytes[n + 1] == '\0') {
            return true;
        }
    }
    return false;
}

// Hex data as a value: strings (hex(1), hex(2)) in UTF-16LE, or single bytes in a REGEDIT4
// file, up to the first NUL; a dword of four bytes (hex(4)); anything else is of another type.
Value HexValue(uint32_t type, const std::string& bytes, bool bAnsiStrings) {
    Value value;
    if (type == kTypeString || type == kTypeExpandString) {
        value.type = type == kTypeString ? ValueType::String : ValueType::ExpandString;
        value.text = bAnsiStrings ? bytes.substr(0, bytes.find('\0')) : Utf16LeToUtf8(bytes, true);
    } else if (type == kTypeDword && bytes.size() == 4) {
        value.type = ValueType::Dword;
        for (size_t n = 4; n-- > 0;) {
            value.dword = value.dword << 8 | static_cast<unsigned char>(bytes[n]);
        }
    }
    return value;
}

// The lines of hex data in regedit's style: lower-case bytes separated by commas, wrapped with a
// backslash, continuation lines indented by two blanks.
std::vector<std::string> HexLines(std::string line, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::vector<std::string> lines;
    for (size_t n = 0; n < bytes.size(); ++n) {
        const unsigned char byte = static_cast<unsigned char>(bytes[n]);
        line += kDigits[byte >> 4];
        line += kDigits[byte & 0x0F];
        if (n + 1 < bytes.size()) {
            line += ',';
            if (line.size() > kHexWrapColumn) {
                line += '\\';
                lines.push_back(std::move(line));
                line = "  ";
            }
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

}  // namespace

RegistryFile::RegistryFile(std::string_view bytes) {
    std::string_view body = bytes;
    if (body.starts_with("\xFF\xFE")) {
        m_bUtf16 = true;
        m_Prefix = body.substr(0, 2);
        body.remove_prefix(2);
        if (body.size() % 2 != 0) {
            m_Suffix = body.substr(body.size() - 1);
            body.remove_suffix(1);
        }
    } else if (body.starts_with("\xEF\xBB\xBF")) {
        m_Prefix = body.substr(0, 3);
        body.remove_prefix(3);
    }
    SplitLines(body);
    m_bAnsiStrings = !m_Lines.empty() && TrimRight(TrimLeft(m_Lines[0].text)) == kHeader4;
    Index();
}

std::string RegistryFile::Serialize() const {
    std::string bytes = m_Prefix;
    for (const Line& line : m_Lines) {
        bytes += line.raw;
    }
    return bytes + m_Suffix;
}

bool RegistryFile::KeyExists(std::string_view key) const {
    const std::string folded = FoldedAscii(Canonical(key));
    if (folded.empty() || m_Keys.contains(folded)) {
        return true;
    }
    // A section of a subkey creates the key too.
    const std::string children = folded + '\\';
    const auto next = m_Keys.lower_bound(children);
    return next != m_Keys.end() && next->first.starts_with(children);
}

bool RegistryFile::ValueNames(std::string_view key, std::vector<std::string>& names) const {
    if (!KeyExists(key)) {
        return false;
    }
    names.clear();
    if (const Key* pKey = FindKey(key)) {
        for (const Slot& slot : pKey->slots) {
            if (slot.bPresent) {
                names.push_back(slot.name);
            }
        }
    }
    return true;
}

const RegistryFile::Value* RegistryFile::FindValue(std::string_view key,
                                                   std::string_view name) const {
    const Key* pKey = FindKey(key);
    if (!pKey) {
        return nullptr;
    }
    const auto found = pKey->slotByName.find(FoldedAscii(name));
    return found == pKey->slotByName.end() ? nullptr : &pKey->slots[found->second].value;
}

RegistryFile::EditResult RegistryFile::CreateKey(std::string_view key) {
    if (!FitsOnLine(key)) {
        return EditResult::Rejected;
    }
    if (KeyExists(key)) {
        return EditResult::Unchanged;
    }
    AppendSection(key, {});
    Index();
    return EditResult::Changed;
}

RegistryFile::EditResult RegistryFile::SetString(std::string_view key, std::string_view name,
                                                 std::string_view text, bool bExpandable) {
    if (!FitsOnLine(key) || !FitsOnLine(name)) {
        return EditResult::Rejected;
    }
    const Value* pOld = FindValue(key, name);
    if (pOld && pOld->type == (bExpandable ? ValueType::ExpandString : ValueType::String) &&
        pOld->text == text) {
        return EditResult::Unchanged;
    }
    const std::string prefix = NamePrefix(StoredName(key, name));
    if (!bExpandable && FitsOnLine(text)) {
        return PutValue(key, name, {prefix + Quoted(text)});
    }
    std::string data = m_bAnsiStrings ? std::string(text) : Utf8ToUtf16Le(text);
    data.append(m_bAnsiStrings ? 1 : 2, '\0');
    return PutValue(key, name, HexLines(prefix + (bExpandable ? "hex(2):" : "hex(1):"), data));
}

RegistryFile::EditResult RegistryFile::SetDword(std::string_view key, std::string_view name,
                                                uint32_t value) {
    if (!FitsOnLine(key) || !FitsOnLine(name)) {
        return EditResult::Rejected;
    }
    const Value* pOld = FindValue(key, name);
    if (pOld && pOld->type == ValueType::Dword && pOld->dword == value) {
        return EditResult::Unchanged;
    }
    char szData[16];
    std::snprintf(szData, sizeof szData, "dword:%08x", value);
    return PutValue(key, name, {NamePrefix(StoredName(key, name)) + szData});
}

void RegistryFile::SplitLines(std::string_view body) {
    const size_t nUnit = m_bUtf16 ? 2 : 1;
    const auto unitAt = [this, body](size_t nPos) {
        return m_bUtf16 ? Utf16LeUnit(body, nPos / 2) : static_cast<unsigned char>(body[nPos]);
    };
    size_t nCrLf = 0;
    size_t nLf = 0;
    size_t nStart = 0;
    while (nStart < body.size()) {
        size_t nEnd = nStart;
        while (nEnd < body.size() && unitAt(nEnd) != '\n') {
            nEnd += nUnit;
        }
        size_t nTextEnd = nEnd;
        if (nEnd < body.size()) {
            if (nEnd > nStart && unitAt(nEnd - nUnit) == '\r') {
                nTextEnd -= nUnit;
                ++nCrLf;
            } else {
                ++nLf;
            }
            nEnd += nUnit;
        }
        const std::string_view text = body.substr(nStart, nTextEnd - nStart);
        m_Lines.push_back(Line{std::string(body.substr(nStart, nEnd - nStart)),
                               m_bUtf16 ? Utf16LeToUtf8(text, false) : std::string(text)});
        nStart = nEnd;
    }
    m_bCrLf = nCrLf > nLf;
}

void RegistryFile::FindUndecodableLine() {
    m_nUndecodableLine = 0;
    for (size_t nLine = 0; nLine < m_Lines.size(); ++nLine) {
        const std::string& raw = m_Lines[nLine].raw;
        if (m_bUtf16 ? !IsUtf16LeText(raw) : !IsUtf8Text(raw)) {
            m_nUndecodableLine = nLine + 1;
            return;
        }
    }
    // The odd last byte of a UTF-16LE file ends its last line, or starts one after it.
    if (!m_Suffix.empty()) {
        m_nUndecodableLine =
            m_Lines.empty() ? 1 : m_Lines.size() + (Terminated(m_Lines.back()) ? 1 : 0);
    }
}

// Walks the lines in file order, as an import would: sections create keys, [-KEY] deletes a
// key with its subkeys, later values of a name replace earlier ones in their place.
void RegistryFile::Index() {
    FindUndecodableLine();
    m_Keys.clear();
    m_UnusableLines.clear();
    Key* pCurrent = nullptr;
    for (size_t nLine = 0; nLine < m_Lines.size(); ++nLine) {
        const size_t nFirst = nLine;
        const std::string_view text = TrimLeft(m_Lines[nLine].text);
        if (text.empty() || text[0] == ';') {
            continue;
        }
        bool bUsable = true;
        if (text[0] == '[') {
            bUsable = IndexSection(text, nLine, pCurrent);
        } else if (text[0] == '"' || text[0] == '@') {
            bUsable = IndexValue(nLine, pCurrent);
        } else {
            const std::string_view header = TrimRight(text);
            bUsable = header == kHeader || header == kHeader4;
        }
        if (!bUsable) {
            m_UnusableLines.push_back(nFirst + 1);
        }
    }
}

// pCurrent becomes the section's key, or null when its values count for no key of ours (a
// deletion, another root, a malformed line). False for a malformed line.
bool RegistryFile::IndexSection(std::string_view text, size_t nLine, Key*& pCurrent) {
    pCurrent = nullptr;
    const size_t nClose = text.rfind(']');
    if (nClose == text.npos) {
        return false;
    }
    std::string_view path = text.substr(1, nClose - 1);
    const bool bDelete = !path.empty() && path[0] == '-';
    if (bDelete) {
        path.remove_prefix(1);
    }
    const size_t nRootEnd = std::min(path.find('\\'), path.size());
    const std::string_view root = path.substr(0, nRootEnd);
    if (!EqualNoCase(root, kRoot) && !EqualNoCase(root, kRootShort)) {
        return true;
    }
    const std::string canonical = Canonical(path.substr(nRootEnd));
    const std::string folded = FoldedAscii(canonical);
    if (bDelete) {
        // The root itself cannot be deleted.
        if (!folded.empty()) {
            m_Keys.erase(folded);
            // Subkeys are the paths from folded + '\' up to folded + ']', the next character.
            m_Keys.erase(m_Keys.lower_bound(folded + '\\'), m_Keys.lower_bound(folded + ']'));
        }
        return true;
    }
    const auto [entry, bNew] = m_Keys.try_emplace(folded);
    if (bNew) {
        entry->second.path = canonical;
    }
    entry->second.nInsertAfter = nLine;
    pCurrent = &entry->second;
    return true;
}

// Parses the value at nLine, which moves to the value's last line; records it in pCurrent.
// False when the lines are no value.
bool RegistryFile::IndexValue(size_t& nLine, Key* pCurrent) {
    const size_t nFirst = nLine;
    std::string_view text = TrimLeft(m_Lines[nLine].text);
    std::string name;
    if (text[0] == '@') {
        text.remove_prefix(1);
    } else if (!TakeQuoted(text, name)) {
        return false;
    }
    text = TrimLeft(text);
    if (text.empty() || text[0] != '=') {
        return false;
    }
    text = TrimLeft(text.substr(1));

    Value value;
    bool bValid = false;
    bool bDelete = false;
    if (text.starts_with('"')) {
        value.type = ValueType::String;
        bValid = TakeQuoted(text, value.text) && IsTail(text);
    } else if (text.starts_with('-')) {
        bDelete = true;
        bValid = IsTail(text.substr(1));
    } else if (StartsWithNoCase(text, "dword:")) {
        value.type = ValueType::Dword;
        bValid = ParseDword(text.substr(6), value.dword);
    } else if (StartsWithNoCase(text, "hex")) {
        text.remove_prefix(3);
        uint32_t type = 0;
        std::string bytes;
        if (TakeHexType(text, type)) {
            bValid = ParseHexBytes(JoinHex(text, nLine), bytes) &&
                     ((type != kTypeString && type != kTypeExpandString) ||
                      StringTerminated(bytes, m_bAnsiStrings));
            value = HexValue(type, bytes, m_bAnsiStrings);
        }
    }
    if (!bValid) {
        return false;
    }
    if (!pCurrent) {
        return true;
    }

    const std::string folded = FoldedAscii(name);
    const auto found = pCurrent->slotByName.find(folded);
    if (bDelete) {
        if (found != pCurrent->slotByName.end()) {
            pCurrent->slots[found->second].bPresent = false;
            pCurrent->slotByName.erase(found);
        }
    } else if (found != pCurrent->slotByName.end()) {
        Slot& slot = pCurrent->slots[found->second];
        slot.value = std::move(value);
        slot.nFirstLine = nFirst;
        slot.nLines = nLine - nFirst + 1;
    } else {
        pCurrent->slotByName.emplace(folded, pCurrent->slots.size());
        pCurrent->slots.push_back(Slot{name, std::move(value), nFirst, nLine - nFirst + 1, true});
    }
    pCurrent->nInsertAfter = nLine;
    return true;
}

// Hex data from first on, continued on the next line while a line ends in a backslash; nLine
// moves to the data's last line.
std::string RegistryFile::JoinHex(std::string_view first, size_t& nLine) const {
    std::string joined;
    std::string_view piece = first;
    for (;;) {
        piece = TrimRight(piece);
        const bool bContinued = piece.ends_with('\\');
        if (bContinued) {
            piece.remove_suffix(1);
        }
        joined.append(piece);
        if (!bContinued || nLine + 1 >= m_Lines.size()) {
            return joined;
        }
        piece = m_Lines[++nLine].text;
    }
}

const RegistryFile::Key* RegistryFile::FindKey(std::string_view key) const {
    const auto found = m_Keys.find(FoldedAscii(Canonical(key)));
    return found == m_Keys.end() ? nullptr : &found->second;
}

// An existing value keeps the spelling of its name.
std::string_view RegistryFile::StoredName(std::string_view key, std::string_view name) const {
    if (const Key* pKey = FindKey(key)) {
        const auto found = pKey->slotByName.find(FoldedAscii(name));
        if (found != pKey->slotByName.end()) {
            return pKey->slots[found->second].name;
        }
    }
    return name;
}

RegistryFile::EditResult RegistryFile::PutValue(std::string_view key, std::string_view name,
                                                const std::vector<std::string>& lines) {
    if (const Key* pKey = FindKey(key)) {
        const auto found = pKey->slotByName.find(FoldedAscii(name));
        if (found != pKey->slotByName.end()) {
            const Slot& slot = pKey->slots[found->second];
            Splice(slot.nFirstLine, slot.nLines, lines);
        } else {
            // Hex data that ends the file with a backslash would take the new value as its
            // continuation; a blank line ends it.
            std::vector<std::string> texts;
            if (TrimRight(m_Lines[pKey->nInsertAfter].text).ends_with('\\')) {
                texts.emplace_back();
            }
            texts.insert(texts.end(), lines.begin(), lines.end());
            Splice(pKey->nInsertAfter + 1, 0, texts);
        }
    } else {
        AppendSection(key, lines);
    }
    Index();
    return EditResult::Changed;
}

// A new section at the end, after a blank line; a new file starts with the header line.
void RegistryFile::AppendSection(std::string_view key, const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    if (m_Lines.empty()) {
        texts.emplace_back(kHeader);
        texts.emplace_back();
    } else if (!TrimLeft(m_Lines.back().text).empty()) {
        texts.emplace_back();
    }
    const std::string path = Canonical(key);
    texts.push_back("[" + std::string(kRoot) + (path.empty() ? "" : "\\") + path + "]");
    texts.insert(texts.end(), lines.begin(), lines.end());
    Splice(m_Lines.size(), 0, texts);
}

// Replaces nRemove lines from nAt on with texts, each in the file's encoding and line end.
void RegistryFile::Splice(size_t nAt, size_t nRemove, const std::vector<std::string>& texts) {
    const std::string lineEnd = Encode(m_bCrLf ? "\r\n" : "\n");
    if (nAt > 0 && !Terminated(m_Lines[nAt - 1])) {
        m_Lines[nAt - 1].raw += lineEnd;
    }
    std::vector<Line> added;
    for (const std::string& text : texts) {
        const std::string encoded = Encode(text);
        // The text as it reads back from the file (invalid UTF-8 does not survive UTF-16LE).
        added.push_back(Line{encoded + lineEnd, m_bUtf16 ? Utf16LeToUtf8(encoded, false) : text});
    }
    const auto at = m_Lines.begin() + static_cast<std::ptrdiff_t>(nAt);
    m_Lines.insert(m_Lines.erase(at, at + static_cast<std::ptrdiff_t>(nRemove)), added.begin(),
                   added.end());
}

std::string RegistryFile::Encode(std::string_view text) const {
    return m_bUtf16 ? Utf8ToUtf16Le(text) : std::string(text);
}

bool RegistryFile::Terminated(const Line& line) const {
    const std::string_view lineEnd = m_bUtf16 ? std::string_view("\n\0", 2) : "\n";
    return std::string_view(line.raw).ends_with(lineEnd);
}

}  // namespace platform
