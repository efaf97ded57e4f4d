#include "spool/CLPDSpoolFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/System.h"

namespace {

constexpr uint32_t kTickValues = 10000;

// A durable file's writes are sent on to the disk in steps of this many bytes: in smaller
// steps the disk's queue slows the writes down, in larger ones the close waits longer.
constexpr uint64_t kSendOnAfter = 4 << 20;

}  // namespace

CLPDSpoolFile::CLPDSpoolFile(platform::FileSystem& files) : m_Files(files) {}

CLPDSpoolFile::~CLPDSpoolFile() {
    Discard();
}

void CLPDSpoolFile::Expect(uint64_t nLength, bool bDurable) {
    m_nExpected = nLength;
    m_bDurable = bDurable;
}

int CLPDSpoolFile::Create(const char* pszDirectory, const char* pszName, uint32_t nTick,
                          CLPDSpoolNaming* pNaming) {
    m_nNameStart = std::strlen(pszDirectory);
    const uint32_t nFirst = nTick % kTickValues;
    const auto setPath = [&](uint32_t nTry) {
        char szTick[8];
        std::snprintf(szTick, sizeof szTick, ".%04u", (nFirst + nTry) % kTickValues);
        m_Path = std::string(pszDirectory) + pszName + szTick;
    };
    m_nBufferSize = static_cast<size_t>(std::clamp<uint64_t>(m_nExpected, 1, kBufferSize));
    m_pBuffer.reset(new (std::nothrow) unsigned char[m_nBufferSize]);
    m_nBuffered = 0;
    m_nUnsent = 0;
    m_bFailed = false;
    if (!m_pBuffer) {
        setPath(0);
        return 0;
    }
    for (uint32_t nTry = 0; nTry < kTickValues; ++nTry) {
        setPath(nTry);
        if (pNaming && !pNaming->BeforeCreate(Name())) {
            return 0;
        }
        m_pFile = m_Files.CreateNew(m_Path.c_str());
        if (m_pFile) {
            m_bOwned = true;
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

unsigned char* CLPDSpoolFile::Room(size_t nWanted, size_t& nRoom) {
    if (!m_pFile) {
        nRoom = 0;
        return nullptr;
    }
    if (m_bFailed) {
        m_nBuffered = 0;
    }
    nRoom = std::min(nWanted, m_nBufferSize - m_nBuffered);
    return m_pBuffer.get() + m_nBuffered;
}

int CLPDSpoolFile::Commit(size_t nLength) {
    if (!m_pFile || m_bFailed) {
        return 0;
    }
    m_nBuffered += nLength;
    if (m_nBuffered < m_nBufferSize) {
        return 1;
    }
    m_nUnsent += m_nBuffered;
    m_bFailed = !Flush();
    if (!m_bFailed && m_bDurable && m_nUnsent >= kSendOnAfter) {
        m_nUnsent = 0;
        m_pFile->StartSync();
    }
    return m_bFailed ? 0 : 1;
}

int CLPDSpoolFile::Write(const void* pData, size_t nLength) {
    const auto* pNext = static_cast<const unsigned char*>(pData);
    int bWritten = m_pFile && !m_bFailed ? 1 : 0;
    while (bWritten && nLength > 0) {
        size_t nRoom = 0;
        unsigned char* pRoom = Room(nLength, nRoom);
        std::memcpy(pRoom, pNext, nRoom);
        bWritten = Commit(nRoom);
        pNext += nRoom;
        nLength -= nRoom;
    }
    return bWritten;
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
