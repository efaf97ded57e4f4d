// One job's part of the spool folder: the folder its files are in and its record, which names
// every file the job owns. A file is named in the record before the client hears that it was
// taken, and dropped from the record before it is deleted while the job is received, so that
// a record never names a file that another job may have created since under the same name.
// An accepted job keeps its record as it is until its end.
//
// Owned by its CLPDJob and used by whichever thread holds the job: the receiving connection,
// then the queue's printing thread or a connection that removes the job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spool/CLPDJobRecord.h"
#include "spool/CLPDSpoolFile.h"
#include "spool/CLPDSpoolFolder.h"

class CLPDSpoolJob {
  public:
    explicit CLPDSpoolJob(CLPDSpoolFolder& folder);
    CLPDSpoolJob(const CLPDSpoolJob&) = delete;
    CLPDSpoolJob& operator=(const CLPDSpoolJob&) = delete;

    CLPDSpoolFolder& Folder() const { return m_Folder; }
    // The folder of the job's files, ending in a separator: the spool directory at the job's
    // first file, and then the same for all its files.
    std::string Directory() const;

    // Creates a new spool file for the client's file name (CLPDSpoolFile::Create) and names it
    // in the record, creating the record with the job's first file. 1 on success; 0 when the
    // file or the record cannot be created (the file is then deleted again and the failure of
    // the record logged), with the path tried in file.Path().
    int CreateFile(const char* pszName, uint32_t nTick, CLPDSpoolFile& file);
    // Drops the files from the record, then deletes them; the record goes with the last file.
    void RemoveFiles(const std::vector<std::string>& paths) noexcept;
    void RemoveFile(const std::string& path) noexcept { RemoveFiles({path}); }
    // Gives up one file while the job is received (a control file once read): it is deleted
    // once the record is next written (for the job's next file or its acceptance) or when the
    // job ends. Once accepted, as RemoveFile.
    void GiveUpFile(const std::string& path) noexcept;
    // Deletes every file the record names, then the record.
    void RemoveAll() noexcept;
    // Forgets the record and its files without deleting them: they stay for the next start.
    void Keep() noexcept;

    // Replaces the record by the accepted form: values' queue, host, user, job name and source
    // name, the data files in the order of dataPaths (files of the job), every other file of
    // the job as one only to delete, and the next order of acceptance. With bSync it is on the
    // disk before this returns. 1 on success; 0 with the failure logged. A job that has its
    // accepted record already (one given back at start) keeps it as it is.
    int Accept(const CLPDJobRecord& values, const std::vector<std::string>& dataPaths, bool bSync);
    uint64_t Order() const { return m_Record.nOrder; }

    // Takes over a record found at start in directory, with the files it names.
    void Restore(const std::string& directory, const std::string& recordPath,
                 const CLPDJobRecord& record);

  private:
    std::string NameOf(const std::string& path) const;
    // Writes m_Record in place of the record and deletes the files given up; 1 on success, 0
    // with the failure logged.
    int Save(bool bSync);
    void RemovePaths(const std::vector<std::string>& paths) noexcept;
    void ForgetFiles(const std::vector<std::string>& names);

    CLPDSpoolFolder& m_Folder;
    std::string m_Directory;
    std::string m_RecordPath;  // empty until the job's first file
    CLPDJobRecord m_Record;
    // Files the job has given up that the record on the disk still names.
    std::vector<std::string> m_GivenUp;
};
