#include "spool/CLPDSpoolFolder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/System.h"
#include "support/LPDLog.h"

namespace {

constexpr uint32_t kRecordNumbers = 10000;
constexpr const char* kRecordPrefix = "ZepLPDServer.";
constexpr const char* kRecordSuffix = ".job";
// A record's replacement while it is written: "<record>.new".
constexpr const char* kReplacementSuffix = ".new";
// A record names a job's files; far more than any job has.
constexpr size_t kMaxRecordText = 1 << 20;

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsRecordName(const std::string& name) {
    return name.compare(0, std::string(kRecordPrefix).size(), kRecordPrefix) == 0 &&
           EndsWith(name, kRecordSuffix);
}

// Writes text to a new file at path, synced when bSync; the file is deleted again on failure.
bool WriteNewFile(platform::FileSystem& files, const std::string& path, const std::string& text,
                  bool bSync) {
    std::unique_ptr<platform::File> pFile = files.CreateNew(path.c_str());
    if (!pFile) {
        return false;
    }
    bool bWritten = pFile->Write(text.data(), text.size()) && (!bSync || pFile->Sync());
    bWritten = pFile->Close() && bWritten;
    if (!bWritten) {
        const int nError = platform::LastError();
        files.Remove(path.c_str());
        platform::SetLastError(nError);
    }
    return bWritten;
}

}  // namespace

CLPDSpoolFolder::CLPDSpoolFolder(platform::FileSystem& files) : m_Files(files) {}

CLPDSpoolFolder& CLPDSpoolFolder::System() {
    static CLPDSpoolFolder folder(platform::FileSystem::System());
    return folder;
}

void CLPDSpoolFolder::Remove(const std::string& path) noexcept {
    m_Files.Remove(path.c_str());
}

bool CLPDSpoolFolder::Readable(const std::string& path) const {
    return m_Files.OpenForReading(path.c_str()) != nullptr;
}

int CLPDSpoolFolder::CreateRecord(const std::string& directory, uint32_t nTick,
                                  const CLPDJobRecord& record, std::string& path) {
    return CreateRecordText(directory, nTick, LPDFormatJobRecord(record), path);
}

int CLPDSpoolFolder::CreateRecordText(const std::string& directory, uint32_t nFirst,
                                      const std::string& text, std::string& path) {
    for (uint32_t nTry = 0; nTry < kRecordNumbers; ++nTry) {
        char szNumber[8];
        std::snprintf(szNumber, sizeof szNumber, "%04u", (nFirst + nTry) % kRecordNumbers);
        path = directory + kRecordPrefix + szNumber + kRecordSuffix;
        if (WriteNewFile(m_Files, path, text, false)) {
            return 1;
        }
        if (!platform::IsFileExistsError(platform::LastError())) {
            return 0;
        }
    }
    return 0;
}

// A record is replaced in one step only where it must be on the disk (a rename over it, which
// syncs): elsewhere the new text goes under a name of its own and the old record is deleted
// after it, since a rename over a file costs the file system a flush of the new one. Between
// the two, both records name the job's files; the start's reading takes care of that
// (LPDRecoverJobs).
int CLPDSpoolFolder::ReplaceRecord(std::string& path, const CLPDJobRecord& record, bool bSync) {
    const std::string text = LPDFormatJobRecord(record);
    if (!bSync) {
        const size_t nNameLength = std::strlen(kRecordPrefix) + 4 + std::strlen(kRecordSuffix);
        const std::string directory = path.substr(0, path.size() - nNameLength);
        const uint32_t nNumber = static_cast<uint32_t>(std::strtoul(
            path.c_str() + directory.size() + std::strlen(kRecordPrefix), nullptr, 10));
        std::string replacement;
        if (!CreateRecordText(directory, nNumber + 1, text, replacement)) {
            return 0;
        }
        m_Files.Remove(path.c_str());
        path = replacement;
        return 1;
    }
    const std::string replacement = path + kReplacementSuffix;
    if (!WriteNewFile(m_Files, replacement, text, bSync)) {
        // One left by a stop that unwound this job's thread in the middle of a replacement.
        if (!platform::IsFileExistsError(platform::LastError())) {
            return 0;
        }
        m_Files.Remove(replacement.c_str());
        if (!WriteNewFile(m_Files, replacement, text, bSync)) {
            return 0;
        }
    }
    if (!m_Files.Rename(replacement.c_str(), path.c_str(), bSync)) {
        const int nError = platform::LastError();
        m_Files.Remove(replacement.c_str());
        platform::SetLastError(nError);
        return 0;
    }
    return 1;
}

bool CLPDSpoolFolder::ReadRecordText(const std::string& path, std::string& text) const {
    std::unique_ptr<platform::File> pFile = m_Files.OpenForReading(path.c_str());
    if (!pFile) {
        return false;
    }
    text.clear();
    char buffer[4096];
    for (;;) {
        const int nRead = pFile->Read(buffer, sizeof buffer);
        if (nRead < 0) {
            return false;
        }
        if (nRead == 0) {
            return true;
        }
        text.append(buffer, static_cast<size_t>(nRead));
        if (text.size() > kMaxRecordText) {
            return false;
        }
    }
}

bool CLPDSpoolFolder::FindRecords(const std::string& directory, std::vector<FoundRecord>& records) {
    records.clear();
    std::vector<std::string> names;
    if (!m_Files.ListFolder(directory.c_str(), names)) {
        return false;
    }
    for (const std::string& name : names) {
        const bool bReplacement =
            EndsWith(name, kReplacementSuffix) && IsRecordName(name.substr(0, name.size() - 4));
        if (!bReplacement && !IsRecordName(name)) {
            continue;
        }
        FoundRecord found{directory + name, LPDRecordText::NotARecord, {}};
        std::string text;
        if (ReadRecordText(found.path, text)) {
            found.text = LPDParseJobRecord(text, found.record);
        }
        if (bReplacement) {
            if (found.text != LPDRecordText::NotARecord &&
                found.text != LPDRecordText::OtherFormat) {
                m_Files.Remove(found.path.c_str());
            }
            continue;
        }
        records.push_back(std::move(found));
    }
    return true;
}

uint64_t CLPDSpoolFolder::NextOrder() {
    return ++m_nLastOrder;
}

void CLPDSpoolFolder::SeeOrder(uint64_t nOrder) {
    uint64_t nLast = m_nLastOrder.load();
    while (nLast < nOrder && !m_nLastOrder.compare_exchange_weak(nLast, nOrder)) {
    }
}
