#include "spool/CLPDJobRecord.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr const char* kHeader = "ZepLPDServer job record 3";
constexpr const char* kHeaderFormat2 = "ZepLPDServer job record 2";
constexpr const char* kHeaderFormat1 = "ZepLPDServer job record 1";
constexpr const char* kHeaderPrefix = "ZepLPDServer job record ";
constexpr const char* kEnd = "end";
constexpr const char* kPrinted = "printed";
constexpr const char* kDone = "done";
constexpr size_t kTickDigits = 4;
// Format 1: state, order, queue, host, user, name and source.
constexpr size_t kAcceptedKeys = 7;
// The block's values in the order written; "queue" begins it.
constexpr const char* kBlockOrder[] = {"queue", "host", "user", "name", "source", "order"};
constexpr size_t kBlockKeys = sizeof kBlockOrder / sizeof kBlockOrder[0];

bool IsPlainByte(unsigned char c) {
    return c >= '!' && c <= '~' && c != '%';
}

std::string Encode(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsPlainByte(byte)) {
            text += c;
        } else {
            text += '%';
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0F];
        }
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The value of an encoded text; false when the text is not one that Encode writes. A zero byte
// is refused: the values end up in texts that end at one.
bool Decode(const std::string& text, std::string& value) {
    value.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte != '%') {
            if (!IsPlainByte(byte)) {
                return false;
            }
            value += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return false;
        }
        const int nHigh = HexDigit(text[i + 1]);
        const int nLow = HexDigit(text[i + 2]);
        const int nByte = nHigh * 16 + nLow;
        if (nHigh < 0 || nLow < 0 || nByte == 0 || IsPlainByte(static_cast<unsigned char>(nByte))) {
            return false;
        }
        value += static_cast<char>(nByte);
        i += 2;
    }
    return true;
}

// Every order the record is written with reads back: no leading zero, no order 0, and none
// that does not fit.
bool ParseOrder(const std::string& text, uint64_t& nOrder) {
    if (text.empty() || text[0] == '0') {
        return false;
    }
    nOrder = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto nDigit = static_cast<uint64_t>(c - '0');
        if (nOrder > (std::numeric_limits<uint64_t>::max() - nDigit) / 10) {
            return false;
        }
        nOrder = nOrder * 10 + nDigit;
    }
    return true;
}

void AddLine(std::string& text, const char* pszKey, const std::string& value) {
    text += pszKey;
    text += ' ';
    text += Encode(value);
    text += '\n';
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void Erase(std::vector<std::string>& names, const std::string& name) {
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

// Splits a "key value" line; false when it has no blank or the value is not encoded right.
bool SplitLine(const std::string& line, std::string& key, std::string& value) {
    const size_t nSpace = line.find(' ');
    if (nSpace == std::string::npos) {
        return false;
    }
    key = line.substr(0, nSpace);
    return Decode(line.substr(nSpace + 1), value);
}

// The complete lines of text after its header; a last line without its line feed is left out.
std::vector<std::string> Lines(const std::string& text, size_t nHeaderEnd) {
    std::vector<std::string> lines;
    size_t nStart = nHeaderEnd + 1;
    for (size_t nEnd = text.find('\n', nStart); nEnd != std::string::npos;
         nEnd = text.find('\n', nStart)) {
        lines.push_back(text.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    return lines;
}

// Only the files that sound lines name are kept, for their deletion.
LPDRecordText Damaged(CLPDJobRecord& record) {
    CLPDJobRecord files;
    files.nFormat = record.nFormat;
    files.files = std::move(record.files);
    files.givenUp = std::move(record.givenUp);
    record = std::move(files);
    return LPDRecordText::Damaged;
}

// Formats 2 and 3, one line at a time.
class AppendedRecordReader {
  public:
    AppendedRecordReader(CLPDJobRecord& record, int nFormat)
        : m_Record(record), m_nFormat(nFormat) {
        m_Record.nFormat = nFormat;
    }

    bool Line(const std::string& line) {
        if (m_bInBlock) {
            return BlockLine(line);
        }
        if (line == kDone) {
            if (m_nFormat < 3 || m_Record.state != LPDJobState::Printed) {
                return false;
            }
            m_Record = CLPDJobRecord();
            m_Record.nFormat = m_nFormat;
            m_Record.state = LPDJobState::Free;
            return true;
        }
        if (line == kPrinted) {
            if (m_Record.state != LPDJobState::Complete) {
                return false;
            }
            m_Record.state = LPDJobState::Printed;
            return true;
        }
        std::string key;
        std::string value;
        if (m_Record.state == LPDJobState::Printed || !SplitLine(line, key, value)) {
            return false;
        }
        if (key == "queue") {
            m_bInBlock = true;
            m_Block = CLPDJobRecord();
            m_Block.queue = value;
            m_nBlockKeys = 1;
            return !value.empty();
        }
        if (!LPDIsSpoolFileName(value)) {
            return false;
        }
        if (key == "file") {
            if (!Contains(m_Record.files, value)) {
                m_Record.files.push_back(value);
            }
            Erase(m_Record.givenUp, value);
            m_Record.state = LPDJobState::Receiving;
            return true;
        }
        if (key == "gone" || key == "busy") {
            if (Contains(m_Record.dataFiles, value)) {
                m_Record.state = LPDJobState::Receiving;
            }
            Erase(m_Record.files, value);
            if (key == "gone" && !Contains(m_Record.givenUp, value)) {
                m_Record.givenUp.push_back(value);
            }
            return true;
        }
        return false;
    }

  private:
    bool BlockLine(const std::string& line) {
        if (line == kEnd) {
            m_bInBlock = false;
            if (m_nBlockKeys != kBlockKeys || m_Block.dataFiles.empty()) {
                return false;
            }
            for (const std::string& name : m_Block.dataFiles) {
                if (!Contains(m_Record.files, name)) {
                    return false;
                }
            }
            m_Record.nOrder = m_Block.nOrder;
            m_Record.queue = std::move(m_Block.queue);
            m_Record.host = std::move(m_Block.host);
            m_Record.user = std::move(m_Block.user);
            m_Record.jobName = std::move(m_Block.jobName);
            m_Record.fileName = std::move(m_Block.fileName);
            m_Record.dataFiles = std::move(m_Block.dataFiles);
            m_Record.state = LPDJobState::Complete;
            return true;
        }
        std::string key;
        std::string value;
        if (!SplitLine(line, key, value)) {
            return false;
        }
        // The values come once each, in the order written, then the data files.
        if (m_nBlockKeys < kBlockKeys) {
            if (key != kBlockOrder[m_nBlockKeys]) {
                return false;
            }
            ++m_nBlockKeys;
            if (key == "order") {
                return ParseOrder(value, m_Block.nOrder);
            }
            std::string* pField = key == "host"   ? &m_Block.host
                                  : key == "user" ? &m_Block.user
                                  : key == "name" ? &m_Block.jobName
                                                  : &m_Block.fileName;
            *pField = value;
            return true;
        }
        if (key != "data" || !LPDIsSpoolFileName(value) || Contains(m_Block.dataFiles, value)) {
            return false;
        }
        m_Block.dataFiles.push_back(value);
        return true;
    }

    CLPDJobRecord& m_Record;
    const int m_nFormat;
    CLPDJobRecord m_Block;
    bool m_bInBlock = false;
    size_t m_nBlockKeys = 0;
};

// Reads one "key value" line of format 1 into record; false when it is not one of the
// format's. Its data files go to dataFiles, every file it names to files.
bool ParseFormat1Line(const std::string& line, CLPDJobRecord& record,
                      std::vector<std::string>& seen, bool& bAccepted) {
    std::string key;
    std::string value;
    if (!SplitLine(line, key, value)) {
        return false;
    }
    // The state comes first: a reader knows what the record is before its files.
    if (seen.empty() && key != "state") {
        return false;
    }
    if (key == "data" || key == "other") {
        if (!LPDIsSpoolFileName(value)) {
            return false;
        }
        if (key == "data") {
            record.dataFiles.push_back(value);
        }
        record.files.push_back(value);
        return true;
    }
    if (Contains(seen, key)) {
        return false;
    }
    seen.push_back(key);
    if (key == "state") {
        if (value != "receiving" && value != "accepted") {
            return false;
        }
        bAccepted = value == "accepted";
        return true;
    }
    if (key == "order") {
        return ParseOrder(value, record.nOrder);
    }
    std::string* pField = key == "queue"    ? &record.queue
                          : key == "host"   ? &record.host
                          : key == "user"   ? &record.user
                          : key == "name"   ? &record.jobName
                          : key == "source" ? &record.fileName
                                            : nullptr;
    if (pField == nullptr) {
        return false;
    }
    *pField = value;
    return true;
}

LPDRecordText ParseFormat1(const std::string& text, size_t nHeaderEnd, CLPDJobRecord& record) {
    record.nFormat = 1;
    std::vector<std::string> seen;
    bool bAccepted = false;
    bool bSound = true;
    bool bEnded = false;
    for (const std::string& line : Lines(text, nHeaderEnd)) {
        if (bEnded) {
            bSound = false;
        } else if (line == kEnd) {
            bEnded = true;
        } else if (!ParseFormat1Line(line, record, seen, bAccepted)) {
            bSound = false;
        }
    }
    // A cut last line is damage in this format: it was written whole or not at all.
    bSound = bSound && text.back() == '\n';
    const bool bComplete = bAccepted ? seen.size() == kAcceptedKeys && !record.queue.empty() &&
                                           !record.dataFiles.empty()
                                     : seen.size() == 1;
    if (!bSound || !bEnded || !bComplete) {
        return Damaged(record);
    }
    if (bAccepted) {
        record.state = LPDJobState::Complete;
        // The other files of an accepted record were given up by the job.
        std::vector<std::string> files;
        for (const std::string& name : record.files) {
            (Contains(record.dataFiles, name) ? files : record.givenUp).push_back(name);
        }
        record.files = std::move(files);
    } else {
        record.dataFiles.clear();
    }
    return LPDRecordText::Whole;
}

}  // namespace

bool LPDIsSpoolFileName(const std::string& name) {
    // A client's name that ends in a full stop gives a name with two of them before the tick:
    // harmless, as no separator can be in it.
    if (name.size() <= kTickDigits + 1 || name.find_first_of("/\\:") != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return false;
    }
    const size_t nDot = name.size() - kTickDigits - 1;
    if (name[nDot] != '.') {
        return false;
    }
    for (size_t i = nDot + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    return true;
}

std::string LPDRecordHeader() {
    return std::string(kHeader) + "\n";
}

std::string LPDRecordFileLine(const char* pszKey, const std::string& name) {
    std::string text;
    AddLine(text, pszKey, name);
    return text;
}

std::string LPDRecordBlock(const CLPDJobRecord& record) {
    std::string text;
    AddLine(text, "queue", record.queue);
    AddLine(text, "host", record.host);
    AddLine(text, "user", record.user);
    AddLine(text, "name", record.jobName);
    AddLine(text, "source", record.fileName);
    AddLine(text, "order", std::to_string(record.nOrder));
    for (const std::string& name : record.dataFiles) {
        AddLine(text, "data", name);
    }
    return text + kEnd + "\n";
}

std::string LPDRecordPrintedLine() {
    return std::string(kPrinted) + "\n";
}

std::string LPDRecordDoneLine() {
    return std::string(kDone) + "\n";
}

LPDRecordText LPDParseJobRecord(const std::string& text, CLPDJobRecord& record) {
    record = CLPDJobRecord();
    const size_t nHeaderEnd = text.find('\n');
    const std::string header = text.substr(0, nHeaderEnd);
    if (nHeaderEnd != std::string::npos && header == kHeaderFormat1) {
        return ParseFormat1(text, nHeaderEnd, record);
    }
    if (nHeaderEnd == std::string::npos) {
        // Empty, or cut in its header: a record that a crash stopped right after its creation.
        for (const char* pszHeader : {kHeader, kHeaderFormat2}) {
            if (std::string(pszHeader).append("\n").compare(0, text.size(), text) == 0) {
                return Damaged(record);
            }
        }
        return LPDRecordText::NotARecord;
    }
    if (header != kHeader && header != kHeaderFormat2) {
        return header.compare(0, std::strlen(kHeaderPrefix), kHeaderPrefix) == 0
                   ? LPDRecordText::OtherFormat
                   : LPDRecordText::NotARecord;
    }
    AppendedRecordReader reader(record, header == kHeader ? 3 : 2);
    bool bSound = true;
    for (const std::string& line : Lines(text, nHeaderEnd)) {
        const bool bLineSound = reader.Line(line);
        // Only the lines after the last "done" are the record's job: damage before it is past.
        bSound = bLineSound && (bSound || line == kDone);
    }
    // A block that a crash cut leaves the job as it was before it.
    if (!bSound) {
        return Damaged(record);
    }
    return LPDRecordText::Whole;
}
