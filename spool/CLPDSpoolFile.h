// One spool file while a client's file is received into it.
//
// The file is always created new: a file or link already at a spool path is never opened,
// written or emptied. Until the caller keeps it, the object owns the file and deletes it when
// it is discarded or destroyed, so a stop that unwinds the receiving thread leaves no partial
// file behind. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Files.h"

// Told of each name before its create is tried and of each one found taken, so that a job's
// record names a file before it exists. A false answer ends the search as a failed create.
class CLPDSpoolNaming {
  public:
    virtual bool BeforeCreate(const std::string& name) = 0;
    virtual bool Taken(const std::string& name) = 0;

  protected:
    ~CLPDSpoolNaming() = default;
};

class CLPDSpoolFile {
  public:
    explicit CLPDSpoolFile(platform::FileSystem& files = platform::FileSystem::System());
    // Closes the file and deletes it unless it was kept.
    ~CLPDSpoolFile();
    CLPDSpoolFile(const CLPDSpoolFile&) = delete;
    CLPDSpoolFile& operator=(const CLPDSpoolFile&) = delete;

    // Creates the file "%s%s.%04i" of directory, name and nTick % 10000. While the create fails
    // because something is at that path, the following tick values are tried in turn, each of
    // the 10000 at most once; any other failure ends the search. 1 on success; 0 when no name is
    // free or the file cannot be created, with the last path tried in Path() and the system's
    // error as last error. pNaming, when given, hears of every name tried.
    int Create(const char* pszDirectory, const char* pszName, uint32_t nTick,
               CLPDSpoolNaming* pNaming = nullptr);
    // Appends the bytes; 1 when all of them were written. After a failure every later write and
    // the close fail too.
    int Write(const void* pData, size_t nLength);
    // Writes what is buffered, with bSync has it reach the disk, and closes the file; 1 when
    // everything written reached it. The file stays owned.
    int Close(bool bSync = false);
    // Closes and deletes the file.
    void Discard() noexcept;
    // Hands the file to the caller: it is no longer deleted here.
    void Keep();

    const std::string& Path() const { return m_Path; }
    // The file's name without its folder.
    std::string Name() const;

  private:
    int Flush();

    platform::FileSystem& m_Files;
    std::unique_ptr<platform::File> m_pFile;
    // Several received pieces go to the file in one write. On the heap, as the receiving
    // thread's stack should stay shallow (see JobReception.cpp); without it every piece is
    // written as it comes.
    std::unique_ptr<char[]> m_pBuffer;
    size_t m_nBuffered = 0;
    // A write has failed: what the file holds is not what was written.
    bool m_bFailed = false;
    std::string m_Path;
    size_t m_nNameStart = 0;
    // A file that this object created exists at m_Path and is still its own.
    bool m_bOwned = false;
};
