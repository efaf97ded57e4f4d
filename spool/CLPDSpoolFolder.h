// The spool folder's one owner. Every spool file and job record is named, created, read,
// replaced and deleted through this module (this class, CLPDSpoolJob, CLPDSpoolFile and
// CLPDSpoolReader), on one platform::FileSystem, so that tests hand in a fake that fails on
// demand.
//
// A job record "<folder>ZepLPDServer.NNNN.job" lies beside the files of each job and names
// every one of them (CLPDJobRecord.h has its format). Spool file names always end in a full
// stop and four digits, so no client's file can take a record's name. Only files a record
// names are ever deleted by the start's recovery: the folder may hold files that are not ours.
//
// Threads: any. The object holds nothing but the order counter, which is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "spool/CLPDJobRecord.h"

class CLPDSpoolFolder {
  public:
    explicit CLPDSpoolFolder(platform::FileSystem& files);
    CLPDSpoolFolder(const CLPDSpoolFolder&) = delete;
    CLPDSpoolFolder& operator=(const CLPDSpoolFolder&) = delete;

    // The folder on the system's files.
    static CLPDSpoolFolder& System();

    platform::FileSystem& Files() const { return m_Files; }

    // Deletes a file of the folder; a failure is not reported.
    void Remove(const std::string& path) noexcept;
    // True when the file can be opened for reading.
    bool Readable(const std::string& path) const;

    // Creates a new record in directory with the text of record: "ZepLPDServer.NNNN.job", the
    // first free number from nTick % 10000 on. 1 with its path in path; 0 on failure, with
    // the system's error as last error.
    int CreateRecord(const std::string& directory, uint32_t nTick, const CLPDJobRecord& record,
                     std::string& path);
    // Replaces the record at path by one with the text of record. With bSync in one step (a new
    // file renamed into its place) and on the disk before this returns; without, as a new
    // record of the folder, whose path replaces path, after which the old one is deleted. 1 on
    // success; 0 with the record as it was and the system's error as last error.
    int ReplaceRecord(std::string& path, const CLPDJobRecord& record, bool bSync);

    // One file of the folder that is a record or a record's unfinished replacement.
    struct FoundRecord {
        std::string path;
        LPDRecordText text;
        CLPDJobRecord record;
    };
    // The records in directory. Replacements that a crash left unfinished are deleted when
    // they are ours (their previous record is still in place); files that are not records are
    // left alone. False when the folder cannot be read.
    bool FindRecords(const std::string& directory, std::vector<FoundRecord>& records);

    // The order of acceptance for the next accepted job; always above every order seen.
    uint64_t NextOrder();
    // Raises the counter past nOrder, an order found in a record.
    void SeeOrder(uint64_t nOrder);

  private:
    // CreateRecord with the record's text, trying numbers from nFirst % 10000 on.
    int CreateRecordText(const std::string& directory, uint32_t nFirst, const std::string& text,
                         std::string& path);
    // The whole text of a small file; false when it cannot be read or is too large for a
    // record.
    bool ReadRecordText(const std::string& path, std::string& text) const;

    platform::FileSystem& m_Files;
    std::atomic<uint64_t> m_nLastOrder{0};
};
