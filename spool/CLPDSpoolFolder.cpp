/*
 * Names, creates, reads and lists job records on one platform::FileSystem and hands out orders of
 * completion. FindRecords picks record names out of the folder, reads each through ReadRecordText
 * and passes the text to LPDParseJobRecord. The recovery gives the orders it finds to SeeOrder, so
 * that NextOrder continues above them.
 */
#include "spool/CLPDSpoolFolder.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/System.h"
#include "support/LPDLog.h"

namespace {

constexpr uint32_t kRecordNumbers = 10000;
constexpr const char* kRecordPrefix = "ZepLPDServer.";
constexpr const char* kRecordSuffix = ".job";
// A format 1 record's replacement while it was written: "<record>.new".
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

}  // namespace

// m_FreeRecords is declared before m_Cleaner and so is built first and destroyed last: the
// cleaner's pointer to it must stay valid.
CLPDSpoolFolder::CLPDSpoolFolder(platform::FileSystem& files)
    : m_Files(files), m_FreeRecords(files), m_Cleaner(files, &m_FreeRecords) {}

CLPDSpoolFolder& CLPDSpoolFolder::System() {
    static CLPDSpoolFolder folder(platform::FileSystem::System());
    return folder;
}

bool CLPDSpoolFolder::Remove(const std::string& path) noexcept {
    return m_Files.Remove(path.c_str());
}

bool CLPDSpoolFolder::Readable(const std::string& path) const {
    return m_Files.OpenOwn(path.c_str()) != nullptr;
}

std::unique_ptr<platform::File> CLPDSpoolFolder::CreateRecord(const std::string& directory,
                                                              uint32_t nTick,
                                                              const std::string& text,
                                                              std::string& path) {
    // A tick of 19998 tries 9998, 9999, 0000 and so on, each number at most once.
    for (uint32_t nTry = 0; nTry < kRecordNumbers; ++nTry) {
        char szNumber[8];
        std::snprintf(szNumber, sizeof szNumber, "%04u", (nTick + nTry) % kRecordNumbers);
        path = directory + kRecordPrefix + szNumber + kRecordSuffix;
        std::unique_ptr<platform::File> pFile = m_Files.CreateNew(path.c_str());
        if (pFile) {
            if (pFile->Write(text.data(), text.size())) {
                return pFile;
            }
            // The close and the delete may change the last error, so the write's error is saved
            // and put back for the caller.
            const int nError = platform::LastError();
            pFile.reset();
            m_Files.Remove(path.c_str());
            platform::SetLastError(nError);
            return nullptr;
        }
        // Just a name already taken is worth another number; with another error the loop ends at
        // once and leaves that error for the caller.
        if (!platform::IsFileExistsError(platform::LastError())) {
            return nullptr;
        }
    }
    return nullptr;
}

bool CLPDSpoolFolder::ReadRecordText(const std::string& path, std::string& text) const {
    std::unique_ptr<platform::File> pFile = m_Files.OpenOwn(path.c_str());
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
        // Checked after each piece, so the text outgrows the limit by at most one buffer before it
        // is refused; exactly 1048576 bytes still pass.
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
        // "ZepLPDServer.0042.job.new" is tested as "ZepLPDServer.0042.job". EndsWith comes first,
        // so the subtraction cannot go below zero.
        const bool bReplacement =
            EndsWith(name, kReplacementSuffix) &&
            IsRecordName(name.substr(0, name.size() - std::strlen(kReplacementSuffix)));
        if (!bReplacement && !IsRecordName(name)) {
            continue;
        }
        FoundRecord found;
        found.path = directory + name;
        found.bReplacement = bReplacement;
        std::string text;
        // A file that cannot be read is still listed, with bOpened false, so that the caller can
        // report it.
        found.bOpened = ReadRecordText(found.path, text);
        if (found.bOpened) {
            found.text = LPDParseJobRecord(text, found.record);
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
    // A failed exchange reloads nLast, so the counter only rises: from 5, order 9 makes it 9 and
    // order 3 leaves it.
    while (nLast < nOrder && !m_nLastOrder.compare_exchange_weak(nLast, nOrder)) {
    }
}
