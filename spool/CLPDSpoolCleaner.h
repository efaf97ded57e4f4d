// The deletion of printed jobs' files, off the printing threads: a queue's printing thread
// hands a printed job over and takes its next job at once, while deletions that wait for the
// folder (other threads create and sync files in it) or for the disk (a synced file's blocks
// are given back as it goes) go on here, on up to four threads, so that a deletion that waits
// for the disk does not hold the next.
//
// A job is handed over only after its record says printed, so a crash before its files are
// gone leaves a record that the next start removes with its files, without printing the job
// again. The backlog is bounded: when it is full, or no thread runs, the thread that hands a
// job over deletes its files itself, so that deletion that falls behind slows the printing
// instead of piling up. Stop ends the threads and deletes what is left of the backlog.
//
// Threads: any thread hands jobs over; Start and Stop come from one thread at a time (the
// service's start and stop).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Thread.h"
#include "spool/CLPDFreeRecords.h"

// What a printed job leaves to delete: its files, then its record.
struct CLPDPrintedFiles {
    std::string directory;           // ends in a separator
    std::vector<std::string> names;  // the job's files in directory
    std::string recordPath;
    // The record's length as this server wrote it; 0 when not known (a record found at the
    // start), and such a record is not kept for another job.
    size_t nRecordLength = 0;
    // The files may be on the disk, so that their deletion waits for it (the blocks given back
    // as a file goes). Files that never reached it go at once.
    bool bSynced = true;
};

class CLPDSpoolCleaner {
  public:
    // Printed jobs that may wait for their deletion: a few queues' worth of places.
    static constexpr size_t kMaxWaiting = 64;
    // The deleting threads.
    static constexpr size_t kThreads = 4;

    // A printed job's record goes to pFreeRecords, when given, instead of being deleted.
    explicit CLPDSpoolCleaner(platform::FileSystem& files, CLPDFreeRecords* pFreeRecords = nullptr,
                              size_t nMaxWaiting = kMaxWaiting, size_t nThreads = kThreads);
    // Runs Stop.
    ~CLPDSpoolCleaner();
    CLPDSpoolCleaner(const CLPDSpoolCleaner&) = delete;
    CLPDSpoolCleaner& operator=(const CLPDSpoolCleaner&) = delete;

    // Starts the deleting threads; false, logged, when none can be made (deletions are then
    // done by the threads that hand jobs over).
    bool Start();
    // Ends the deleting threads once each has finished the job in hand, then deletes the
    // backlog on the calling thread.
    void Stop();

    // Deletes a printed job's files and then its record, or keeps the record for another job:
    // on a deleting thread when they run and the backlog has room, at once otherwise. A file or
    // record that cannot be deleted is logged as an ERROR with its path; the record stays while
    // any file it names does.
    void Delete(CLPDPrintedFiles&& printed) noexcept;
    // The same on the calling thread.
    void DeleteNow(const CLPDPrintedFiles& printed) noexcept;

  private:
    // The routine of deleting thread nThread.
    void Run(size_t nThread);
    // Deletes the record of a job whose files are gone, unless the free records keep it.
    void RemoveRecord(const CLPDPrintedFiles& printed) noexcept;

    platform::FileSystem& m_Files;
    CLPDFreeRecords* const m_pFreeRecords;
    const size_t m_nMaxWaiting;
    const size_t m_nThreads;
    // Guards the backlog, m_bRunning, m_Idle and m_nAwake.
    platform::LeafMutex m_csWaiting;
    std::deque<CLPDPrintedFiles> m_Waiting GUARDED_BY(m_csWaiting);
    bool m_bRunning GUARDED_BY(m_csWaiting) = false;
    // The threads that wait for a job, by number. A job handed over wakes one of them by its own
    // event, which the thread resets under the lock before it waits: a job whose deletion waits
    // for the disk wakes one, so that such deletions overlap; any other job only when no thread
    // is awake, as one thread keeps up with quick deletions and more would only contend for
    // the folder. Whenever the backlog holds a job, at least one thread is awake.
    std::vector<size_t> m_Idle GUARDED_BY(m_csWaiting);
    // The started threads that do not wait: from their start, and from their wake until they
    // wait again.
    size_t m_nAwake GUARDED_BY(m_csWaiting) = 0;
    // One event per thread, made with the object and never changed.
    std::vector<std::unique_ptr<platform::ManualResetEvent>> m_Wake;
    // Made by Start, ended by Stop.
    std::vector<std::unique_ptr<platform::Thread>> m_Threads;
};
