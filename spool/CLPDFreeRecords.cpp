/*
 * Passes job records on through a list in memory. The methods hold m_csKept for the list alone and
 * work on files without it, so a slow disk blocks no other caller. Take and RemoveAll unlist an
 * entry before touching its file.
 */
#include "spool/CLPDFreeRecords.h"

#include <utility>

#include "spool/CLPDJobRecord.h"

CLPDFreeRecords::CLPDFreeRecords(platform::FileSystem& files) : m_Files(files) {}

std::unique_ptr<platform::File> CLPDFreeRecords::Take(const std::string& directory,
                                                      std::string& path, size_t& nLength) {
    for (;;) {
        Kept kept;
        {
            platform::MutexLock lock(m_csKept);
            auto found = m_Kept.end();
            // No break on a match, so the entry kept last wins: of A, B, A the third.
            for (auto it = m_Kept.begin(); it != m_Kept.end(); ++it) {
                if (it->directory == directory) {
                    found = it;
                }
            }
            if (found == m_Kept.end()) {
                return nullptr;
            }
            kept = std::move(*found);
            m_Kept.erase(found);
        }
        // Whatever took the path since is not ours to write: it is forgotten, not deleted.
        std::unique_ptr<platform::File> pRecord = m_Files.OpenOwn(kept.path.c_str());
        if (pRecord) {
            path = std::move(kept.path);
            nLength = kept.nLength;
            return pRecord;
        }
    }
}

bool CLPDFreeRecords::Keep(const std::string& directory, const std::string& path,
                           size_t nLength) noexcept {
    const std::string done = LPDRecordDoneLine();
    // The limit counts the line still to be appended: a record that would reach 65536 bytes with
    // it is refused unwritten.
    nLength += done.size();
    {
        platform::MutexLock lock(m_csKept);
        if (nLength >= kMaxLength || m_Kept.size() >= kMaxKept) {
            return false;
        }
    }
    std::unique_ptr<platform::File> pRecord = m_Files.OpenOwn(path.c_str());
    if (!pRecord || !pRecord->Write(done.data(), done.size()) || !pRecord->Close()) {
        return false;
    }
    platform::MutexLock lock(m_csKept);
    // The lock was free during the write: with 31 kept, two threads can pass the first check, and
    // the later finds 32 here.
    if (m_Kept.size() >= kMaxKept) {
        return false;
    }
    m_Kept.push_back(Kept{directory, path, nLength});
    return true;
}

void CLPDFreeRecords::RemoveAll() noexcept {
    std::vector<Kept> kept;
    {
        platform::MutexLock lock(m_csKept);
        // A record kept after this swap waits for another call.
        kept.swap(m_Kept);
    }
    for (const Kept& record : kept) {
        m_Files.Remove(record.path.c_str());
    }
}
