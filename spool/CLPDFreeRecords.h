// Job records whose jobs are over, kept for the next jobs. A printed job's record, once its
// files are gone, says "done" and waits here instead of being deleted; a new job appends its
// first line to one instead of creating a record. So a job creates and deletes no more files
// than its own, and a record synced for it is no new file that takes the folder along.
//
// Only records this server wrote are kept, each up to a length: a longer one, or one more than
// the list holds, is deleted as before. A stop deletes the records kept; a crash leaves them,
// free, for the next start to remove.
//
// Threads: any.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Thread.h"

class CLPDFreeRecords {
  public:
    // Free records kept at most: one for each job that the queues hold or receive at once.
    static constexpr size_t kMaxKept = 32;
    // A record is kept only while it is shorter than this: some hundred jobs' lines.
    static constexpr size_t kMaxLength = 64 * 1024;

    explicit CLPDFreeRecords(platform::FileSystem& files);
    CLPDFreeRecords(const CLPDFreeRecords&) = delete;
    CLPDFreeRecords& operator=(const CLPDFreeRecords&) = delete;

    // A free record of directory, opened for appends, with its path and length; null when none
    // is kept, or none can be opened as the server's own regular file any more.
    std::unique_ptr<platform::File> Take(const std::string& directory, std::string& path,
                                         size_t& nLength);
    // Appends "done" to the record at path in directory, whose nLength bytes this server wrote,
    // and keeps it. False when it is too long, the list is full or the line cannot be written:
    // the caller deletes the record then.
    bool Keep(const std::string& directory, const std::string& path, size_t nLength) noexcept;
    // Deletes the records kept.
    void RemoveAll() noexcept;

  private:
    struct Kept {
        std::string directory;
        std::string path;
        size_t nLength = 0;
    };

    platform::FileSystem& m_Files;
    platform::LeafMutex m_csKept;
    std::vector<Kept> m_Kept GUARDED_BY(m_csKept);
};
