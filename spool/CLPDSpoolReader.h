// A spool file opened for reading: a print job's data file, a control file. Reads go to the
// system in pieces of the caller's buffer; the file is closed when the reader goes, also when a
// stop unwinds the thread that holds it. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/Files.h"

class CLPDSpoolReader {
  public:
    // The buffer is the caller's and outlives the reader.
    CLPDSpoolReader(platform::FileSystem& files, char* pBuffer, size_t nBuffer);
    CLPDSpoolReader(const CLPDSpoolReader&) = delete;
    CLPDSpoolReader& operator=(const CLPDSpoolReader&) = delete;

    // Opens an existing file; 1 on success, 0 with the system's error as last error.
    int Open(const char* pszPath);
    void Close() noexcept { m_pFile.reset(); }
    // Up to nLength bytes: the number read, 0 at the end of the file, -1 on failure (with the
    // system's error as last error).
    int Read(void* pData, int nLength);
    // Reads a line as the C library's fgets does: at most nSize - 1 bytes, up to and including
    // a line feed, with a zero byte after them. False at the end of the file or on failure.
    bool ReadLine(char* pszLine, int nSize);

  private:
    // Refills the buffer when it is empty; false at the end or on failure.
    bool Fill();

    platform::FileSystem& m_Files;
    std::unique_ptr<platform::File> m_pFile;
    char* m_pBuffer;
    size_t m_nBuffer;
    size_t m_nStart = 0;
    size_t m_nEnd = 0;
    bool m_bFailed = false;
};
