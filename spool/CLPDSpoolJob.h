// One job's part of the spool folder: the folder its files are in and its record, which names
// every file the job owns. The record is only appended to: a file is named in it before the
// file is created and as given up before it is deleted, and the block that makes the job
// complete is written (with KeepJobs synced, with the job's folder) before the ACK that
// completes the job. After a print the record says so before the files go; the record is then
// kept for a later job (CLPDFreeRecords) or deleted.
//
// The record stays open for appends from its creation to the job's end. Owned by its CLPDJob
// and used by whichever thread holds the job: the receiving connection, then the queue's
// printing thread or a connection that removes the job.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spool/CLPDJobRecord.h"
#include "spool/CLPDSpoolFile.h"
#include "spool/CLPDSpoolFolder.h"

class CLPDSpoolJob : private CLPDSpoolNaming {
  public:
    explicit CLPDSpoolJob(CLPDSpoolFolder& folder);
    CLPDSpoolJob(const CLPDSpoolJob&) = delete;
    CLPDSpoolJob& operator=(const CLPDSpoolJob&) = delete;

    CLPDSpoolFolder& Folder() const { return m_Folder; }
    // The folder of the job's files, ending in a separator: the spool directory at the job's
    // first file, and then the same for all its files.
    std::string Directory() const;

    // Creates a new spool file for the client's file name (CLPDSpoolFile::Create), named in the
    // record before it exists; the job's first file creates the record. 1 on success; 0 when
    // the file or the record line cannot be made (logged for the record), with the path tried
    // in file.Path(). The job is no longer complete once it has a new file.
    int CreateFile(const char* pszName, uint32_t nTick, CLPDSpoolFile& file);
    // Gives up files: the record says so in its next write, after which they are deleted (at
    // the latest when the job ends). A file that the record does not name is deleted at once.
    void GiveUpFiles(const std::vector<std::string>& paths) noexcept;
    // Gives up files and writes the record at once, so that they are deleted now.
    void RemoveFiles(const std::vector<std::string>& paths) noexcept;

    // Writes the block that makes the job complete: values' queue, host, user, job name and
    // source name, the data files in the order of dataPaths (files of the job), and the next
    // order of completion. With bSync the record and the folder are on the disk before this
    // returns. 1 on success; 0 with the failure logged.
    int Complete(const CLPDJobRecord& values, const std::vector<std::string>& dataPaths,
                 bool bSync);
    bool IsComplete() const { return m_bComplete; }
    bool HasRecord() const { return !m_RecordPath.empty(); }
    uint64_t Order() const { return m_nOrder; }

    // After a print: the record says printed, then every file is deleted, and the record too
    // unless it is kept for another job; with bHandOver by the folder's cleaner
    // (CLPDSpoolCleaner::Delete), else at once. What cannot be deleted is logged as an ERROR,
    // and the next start does not print the job again.
    void Printed(bool bHandOver = false) noexcept;
    // Deletes every file of the job, then the record.
    void RemoveAll() noexcept;
    // Forgets the record and its files without deleting them: they stay for the next start.
    void Keep() noexcept;

    // Takes over a complete record found at start in directory, with the files it names.
    void Restore(const std::string& directory, const std::string& recordPath,
                 const CLPDJobRecord& record);

  private:
    bool BeforeCreate(const std::string& name) override;
    bool Taken(const std::string& name) override;

    std::string NameOf(const std::string& path) const;
    // A record for the job's first file, line: a free one with the line appended, or a new one
    // of the header and line. Null on failure, with the system's error as last error.
    std::unique_ptr<platform::File> OpenRecord(const std::string& line, std::string& path);
    // Appends the lines of the files given up, then text; deletes the files given up once they
    // are written. False with the failure logged.
    bool Append(const std::string& text, bool bSync);
    // Closes the record and deletes it; false on failure.
    bool RemoveRecord() noexcept;
    void Forget();

    CLPDSpoolFolder& m_Folder;
    std::string m_Directory;
    std::string m_RecordPath;  // empty until the job's first file
    std::unique_ptr<platform::File> m_pRecord;
    // The names of the files the job owns.
    std::vector<std::string> m_Files;
    // Paths of files given up that the record does not say so of yet.
    std::vector<std::string> m_GivenUp;
    // The tick of the file being created: the number the record is first tried under.
    uint32_t m_nTick = 0;
    bool m_bComplete = false;
    // Whether the job's files may be on the disk (synced at reception, or found at the start),
    // so that their deletion waits for it.
    bool m_bSynced = true;
    uint64_t m_nOrder = 0;
    // The record's length, known only for a record this server created or took free: one found
    // at the start is deleted after its print, never kept for another job.
    size_t m_nRecordLength = 0;
    bool m_bRecordLengthKnown = false;
};
