#include "spool/CLPDJobRecord.h"

#include <cstring>
#include <limits>

namespace {

constexpr const char* kHeader = "ZepLPDServer job record 1";
constexpr const char* kHeaderPrefix = "ZepLPDServer job record ";
constexpr const char* kEnd = "end";
constexpr size_t kTickDigits = 4;
// state, order, queue, host, user, name and source.
constexpr size_t kAcceptedKeys = 7;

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

// Reads one "key value" line into record; false when it is not one of the format's.
bool ParseLine(const std::string& line, CLPDJobRecord& record, std::vector<std::string>& seen) {
    const size_t nSpace = line.find(' ');
    if (nSpace == std::string::npos) {
        return false;
    }
    const std::string key = line.substr(0, nSpace);
    // The state comes first: a reader knows what the record is before its files.
    if (seen.empty() && key != "state") {
        return false;
    }
    std::string value;
    if (!Decode(line.substr(nSpace + 1), value)) {
        return false;
    }
    if (key == "data" || key == "other") {
        if (!LPDIsSpoolFileName(value)) {
            return false;
        }
        (key == "data" ? record.dataFiles : record.otherFiles).push_back(value);
        return true;
    }
    for (const std::string& done : seen) {
        if (done == key) {
            return false;
        }
    }
    seen.push_back(key);
    if (key == "state") {
        if (value != "receiving" && value != "accepted") {
            return false;
        }
        record.bAccepted = value == "accepted";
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

}  // namespace

bool LPDIsSpoolFileName(const std::string& name) {
    if (name.size() <= kTickDigits + 1 || name.find_first_of("/\\:") != std::string::npos ||
        name.find("..") != std::string::npos || name.find('\0') != std::string::npos) {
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

std::string LPDFormatJobRecord(const CLPDJobRecord& record) {
    std::string text = std::string(kHeader) + "\n";
    AddLine(text, "state", record.bAccepted ? "accepted" : "receiving");
    if (record.bAccepted) {
        AddLine(text, "order", std::to_string(record.nOrder));
        AddLine(text, "queue", record.queue);
        AddLine(text, "host", record.host);
        AddLine(text, "user", record.user);
        AddLine(text, "name", record.jobName);
        AddLine(text, "source", record.fileName);
    }
    for (const std::string& name : record.dataFiles) {
        AddLine(text, "data", name);
    }
    for (const std::string& name : record.otherFiles) {
        AddLine(text, "other", name);
    }
    return text + kEnd + "\n";
}

LPDRecordText LPDParseJobRecord(const std::string& text, CLPDJobRecord& record) {
    record = CLPDJobRecord();
    const size_t nHeaderEnd = text.find('\n');
    const std::string header = text.substr(0, nHeaderEnd);
    if (header != kHeader) {
        return header.compare(0, std::strlen(kHeaderPrefix), kHeaderPrefix) == 0
                   ? LPDRecordText::OtherFormat
                   : LPDRecordText::NotARecord;
    }
    std::vector<std::string> seen;
    bool bSound = true;
    bool bEnded = false;
    for (size_t nStart = nHeaderEnd; nStart != std::string::npos && nStart + 1 < text.size();) {
        const size_t nEnd = text.find('\n', nStart + 1);
        if (nEnd == std::string::npos || bEnded) {
            // A line cut short, or anything after the last line.
            bSound = false;
            break;
        }
        const std::string line = text.substr(nStart + 1, nEnd - nStart - 1);
        if (line == kEnd) {
            bEnded = true;
        } else if (!ParseLine(line, record, seen)) {
            bSound = false;
        }
        nStart = nEnd;
    }
    // An accepted record has every value and a data file; a receiving one has its state only.
    const bool bComplete = record.bAccepted ? seen.size() == kAcceptedKeys &&
                                                  !record.queue.empty() && !record.dataFiles.empty()
                                            : seen.size() == 1;
    if (!bSound || !bEnded || seen.empty() || !bComplete) {
        // Only the files that sound lines name are kept, for their deletion.
        std::vector<std::string> dataFiles = std::move(record.dataFiles);
        std::vector<std::string> otherFiles = std::move(record.otherFiles);
        record = CLPDJobRecord();
        record.dataFiles = std::move(dataFiles);
        record.otherFiles = std::move(otherFiles);
        return LPDRecordText::Damaged;
    }
    return LPDRecordText::Whole;
}
