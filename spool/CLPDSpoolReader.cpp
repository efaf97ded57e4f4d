/*
 * Serves reads of a spool file from the caller's buffer. Read copies what lies between m_nStart
 * and m_nEnd and calls Fill for more; ReadLine is built on Read.
 */
#include "spool/CLPDSpoolReader.h"

#include <algorithm>
#include <cstring>

CLPDSpoolReader::CLPDSpoolReader(platform::FileSystem& files, char* pBuffer, size_t nBuffer)
    : m_Files(files), m_pBuffer(pBuffer), m_nBuffer(nBuffer) {}

int CLPDSpoolReader::Open(const char* pszPath) {
    m_pFile = m_Files.OpenForReading(pszPath);
    m_nStart = m_nEnd = 0;
    m_bFailed = false;
    return m_pFile ? 1 : 0;
}

bool CLPDSpoolReader::Fill() {
    if (m_nStart < m_nEnd) {
        return true;
    }
    // A failure lasts until the next Open, so no later call reads past it.
    if (!m_pFile || m_bFailed) {
        return false;
    }
    const int nRead = m_pFile->Read(m_pBuffer, static_cast<int>(m_nBuffer));
    if (nRead < 0) {
        m_bFailed = true;
        return false;
    }
    m_nStart = 0;
    m_nEnd = static_cast<size_t>(nRead);
    return nRead > 0;
}

int CLPDSpoolReader::Read(void* pData, int nLength) {
    if (!m_pFile) {
        return -1;
    }
    char* pOut = static_cast<char*>(pData);
    int nDone = 0;
    while (nDone < nLength && Fill()) {
        const size_t nTake = std::min(m_nEnd - m_nStart, static_cast<size_t>(nLength - nDone));
        std::memcpy(pOut + nDone, m_pBuffer + m_nStart, nTake);
        m_nStart += nTake;
        nDone += static_cast<int>(nTake);
    }
    // Bytes copied before a failure are returned first; the next call then gives -1.
    return nDone == 0 && m_bFailed ? -1 : nDone;
}

bool CLPDSpoolReader::ReadLine(char* pszLine, int nSize) {
    int nDone = 0;
    char c = '\0';
    // With nSize 4, "abcdef" comes back as "abc" and then "def".
    while (nDone < nSize - 1 && c != '\n' && Read(&c, 1) == 1) {
        pszLine[nDone++] = c;
    }
    if (nDone == 0) {
        return false;
    }
    pszLine[nDone] = '\0';
    return true;
}
