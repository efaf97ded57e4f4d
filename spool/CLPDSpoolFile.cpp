#include "spool/CLPDSpoolFile.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/System.h"

namespace {

constexpr uint32_t kTickValues = 10000;

// Four pieces of the largest receive.
constexpr size_t kBufferSize = 4 * 16384;

}  // namespace

CLPDSpoolFile::CLPDSpoolFile(platform::FileSystem& files) : m_Files(files) {}

CLPDSpoolFile::~CLPDSpoolFile() {
    Discard();
}

int CLPDSpoolFile::Create(const char* pszDirectory, const char* pszName, uint32_t nTick,
                          CLPDSpoolNaming* pNaming) {
    const uint32_t nFirst = nTick % kTickValues;
    m_nNameStart = std::strlen(pszDirectory);
    for (uint32_t nTry = 0; nTry < kTickValues; ++nTry) {
        char szTick[8];
        std::snprintf(szTick, sizeof szTick, ".%04u", (nFirst + nTry) % kTickValues);
        m_Path = std::string(pszDirectory) + pszName + szTick;
        if (pNaming && !pNaming->BeforeCreate(Name())) {
            return 0;
        }
        m_pFile = m_Files.CreateNew(m_Path.c_str());
        if (m_pFile) {
            m_bOwned = true;
            m_pBuffer.reset(new (std::nothrow) char[kBufferSize]);
            m_nBuffered = 0;
            m_bFailed = false;
            return 1;
        }
        // Only the create's own answer counts: the path may be free again by now, taken by a
        // job that has deleted its file since, and yet this name was not ours.
        if (!platform::IsFileExistsError(platform::LastError())) {
            return 0;
        }
        if (pNaming && !pNaming->Taken(Name())) {
            return 0;
        }
    }
    return 0;
}

std::string CLPDSpoolFile::Name() const {
    return m_Path.substr(m_nNameStart);
}

int CLPDSpoolFile::Write(const void* pData, size_t nLength) {
    if (!m_pFile || m_bFailed) {
        return 0;
    }
    bool bWritten = true;
    if (!m_pBuffer || nLength >= kBufferSize) {
        bWritten = Flush() && m_pFile->Write(pData, nLength);
    } else {
        if (m_nBuffered + nLength > kBufferSize) {
            bWritten = Flush() != 0;
        }
        std::memcpy(m_pBuffer.get() + m_nBuffered, pData, nLength);
        m_nBuffered += nLength;
    }
    m_bFailed = !bWritten;
    return bWritten ? 1 : 0;
}

int CLPDSpoolFile::Flush() {
    const size_t nBuffered = m_nBuffered;
    m_nBuffered = 0;
    return nBuffered == 0 || m_pFile->Write(m_pBuffer.get(), nBuffered) ? 1 : 0;
}

int CLPDSpoolFile::Close(bool bSync) {
    if (!m_pFile) {
        return 0;
    }
    bool bWhole = !m_bFailed && Flush() != 0;
    bWhole = bWhole && (!bSync || m_pFile->Sync());
    // The close is made whatever came before; its failure counts only when all else went well.
    bWhole = m_pFile->Close() && bWhole;
    m_pFile.reset();
    m_pBuffer.reset();
    return bWhole ? 1 : 0;
}

void CLPDSpoolFile::Discard() noexcept {
    m_pFile.reset();
    m_pBuffer.reset();
    m_nBuffered = 0;
    if (m_bOwned) {
        m_Files.Remove(m_Path.c_str());
        m_bOwned = false;
    }
}

void CLPDSpoolFile::Keep() {
    m_bOwned = false;
}
