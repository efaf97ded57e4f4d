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

    // Sets up the next Create for a file of nLength bytes: its buffer is no larger than the
    // file needs, and with bDurable what is written is sent on to the disk every few MiB, so
    // that the sync at the close has little left to wait for. Until it is called the buffer is
    // full size and nothing is sent on before the close.
    void Expect(uint64_t nLength, bool bDurable);
    // Creates the file "%s%s.%04i" of directory, name and nTick % 10000. While the create fails
    // because something is at that path, the following tick values are tried in turn, each of
    // the 10000 at most once; any other failure ends the search. 1 on success; 0 when no name is
    // free or the file cannot be created, with the last path tried in Path() and the system's
    // error as last error, or when its buffer cannot be had (the first path in Path(), before
    // any create). pNaming, when given, hears of every name tried.
    int Create(const char* pszDirectory, const char* pszName, uint32_t nTick,
               CLPDSpoolNaming* pNaming = nullptr);
    // The free part of the buffer, at most nWanted bytes (nRoom tells how many, at least one
    // while the file is open): the caller places the file's next bytes there and hands their
    // count to Commit. After a failed write the room is still given, and what is put there is
    // dropped.
    unsigned char* Room(size_t nWanted, size_t& nRoom);
    // Appends the nLength bytes placed at Room(); 1 when everything appended so far was
    // written. After a failure every later append and the close fail too.
    int Commit(size_t nLength);
    // Appends a copy of the bytes, as Commit does.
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

    // The largest buffer, and so the length of every write but a file's last: sixteen pieces
    // of the largest receive.
    static constexpr size_t kBufferSize = 16 * 16384;

  private:
    int Flush();

    platform::FileSystem& m_Files;
    std::unique_ptr<platform::File> m_pFile;
    // The file goes to the disk in writes of a full buffer, each at a multiple of the buffer's
    // size, so that the system keeps the file in large pages, which the print reads and the
    // deletion frees fast. On the heap: the receiving thread ends with its connection, and the
    // C library then hands the stack below its last 16 KiB back to the system, which interrupts
    // every processor that runs one of the server's threads.
    std::unique_ptr<unsigned char[]> m_pBuffer;
    size_t m_nBufferSize = 0;
    size_t m_nBuffered = 0;
    uint64_t m_nExpected = kBufferSize;
    bool m_bDurable = false;
    // Bytes written since the disk was last asked to take them (durable files only).
    uint64_t m_nUnsent = 0;
    // A write has failed: what the file holds is not what was written.
    bool m_bFailed = false;
    std::string m_Path;
    size_t m_nNameStart = 0;
    // A file that this object created exists at m_Path and is still its own.
    bool m_bOwned = false;
};
