// One spool file while a client's file is received into it.
//
// The file is always created new: a file or link already at a spool path is never opened,
// written or emptied. Until the caller keeps it, the object owns the file and deletes it when
// it is discarded or destroyed, so a stop that unwinds the receiving thread leaves no partial
// file behind. Used by one connection thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "spool/CLPDJob.h"

class CLPDSpoolFile {
  public:
    CLPDSpoolFile() = default;
    // Closes the file and deletes it unless it was kept.
    ~CLPDSpoolFile();
    CLPDSpoolFile(const CLPDSpoolFile&) = delete;
    CLPDSpoolFile& operator=(const CLPDSpoolFile&) = delete;

    // Creates the file "%s%s.%04i" of directory, name and nTick % 10000. While that name is
    // taken by anything, the following tick values are tried in turn, each of the 10000 at
    // most once. 1 on success; 0 when no name is free or the file cannot be created, with the
    // last path tried in Path(). The caller keeps the whole path within LPD_MAX_PATH.
    int Create(const char* pszDirectory, const char* pszName, uint32_t nTick);
    // Appends the bytes; 1 when all of them were written.
    int Write(const void* pData, size_t nLength);
    // Flushes and closes the file; 1 when everything written reached it. The file stays owned.
    int Close() noexcept;
    // Closes and deletes the file.
    void Discard() noexcept;
    // Hands the file to the caller: it is no longer deleted here.
    void Keep() noexcept;

    const char* Path() const { return m_szPath; }

  private:
    std::FILE* m_pFile = nullptr;
    // The file's stdio buffer: several received pieces go to the file in one write. On the heap,
    // as the receiving thread's stack should stay shallow (see JobReception.cpp). Without it the
    // file keeps the library's own buffer.
    std::unique_ptr<char[]> m_pBuffer;
    char m_szPath[LPD_MAX_PATH + 1] = "";
    // A file that this object created exists at m_szPath and is still its own.
    bool m_bOwned = false;
};
