// The spool folder's one owner. Every spool file and job record is named, created, read,
// appended to and deleted through this module (this class, CLPDSpoolJob, CLPDSpoolFile and
// CLPDSpoolReader), on one platform::FileSystem, so that tests hand in a fake that fails on
// demand.
//
// A job record "<folder>ZepLPDServer.NNNN.job" lies beside the files of each job and names
// every one of them (CLPDJobRecord.h has its format). Spool file names always end in a full
// stop and four digits, so no client's file can take a record's name. Only files a record
// names are ever deleted by the start's recovery: the folder may hold files that are not ours.
//
// Threads: any. The object holds the order counter, which is atomic, the cleaner that deletes
// printed jobs' files (CLPDSpoolCleaner) and the records it keeps for new jobs
// (CLPDFreeRecords), each with its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "spool/CLPDFreeRecords.h"
#include "spool/CLPDJobRecord.h"
#include "spool/CLPDSpoolCleaner.h"

class CLPDSpoolFolder {
  public:
    explicit CLPDSpoolFolder(platform::FileSystem& files);
    CLPDSpoolFolder(const CLPDSpoolFolder&) = delete;
    CLPDSpoolFolder& operator=(const CLPDSpoolFolder&) = delete;

    // The folder on the system's files.
    static CLPDSpoolFolder& System();

    platform::FileSystem& Files() const { return m_Files; }
    // Deletes printed jobs' files off the printing threads while it runs: started before the
    // queues print, stopped once they have ended.
    CLPDSpoolCleaner& Cleaner() { return m_Cleaner; }
    // The records of printed jobs kept for new jobs; the cleaner hands them in.
    CLPDFreeRecords& FreeRecords() { return m_FreeRecords; }

    // Deletes a file of the folder; false, with the system's error as last error, on failure.
    bool Remove(const std::string& path) noexcept;
    // True when the file is a regular file of the server's own user that can be opened.
    bool Readable(const std::string& path) const;

    // Creates a new record in directory whose first bytes, text, go to it in the same write:
    // "ZepLPDServer.NNNN.job", the first free number from nTick % 10000 on. The record open
    // for appends, with its path in path; null on failure, with the system's error as last
    // error.
    std::unique_ptr<platform::File> CreateRecord(const std::string& directory, uint32_t nTick,
                                                 const std::string& text, std::string& path);

    // One file of the folder named like a record or a format 1 record's replacement.
    struct FoundRecord {
        std::string path;
        // A format 1 record's replacement "<record>.new", which a crash left.
        bool bReplacement = false;
        // Opened: a regular file of the server's own user, read whole.
        bool bOpened = false;
        LPDRecordText text = LPDRecordText::NotARecord;
        CLPDJobRecord record;
    };
    // The records in directory, none of them changed. False when the folder cannot be read.
    bool FindRecords(const std::string& directory, std::vector<FoundRecord>& records);

    // The order of completion for the next complete job; always above every order seen.
    uint64_t NextOrder();
    // Raises the counter past nOrder, an order found in a record.
    void SeeOrder(uint64_t nOrder);

  private:
    // The whole text of a record of ours; false when it is no regular file of the server's
    // user, cannot be read or is too large for a record.
    bool ReadRecordText(const std::string& path, std::string& text) const;

    platform::FileSystem& m_Files;
    std::atomic<uint64_t> m_nLastOrder{0};
    CLPDFreeRecords m_FreeRecords;
    CLPDSpoolCleaner m_Cleaner;
};
