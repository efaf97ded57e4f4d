// One received print job: its spooled files and the values read from its control file.
//
// Until a queue accepts it the job belongs to the connection that receives it and only that
// connection's thread touches it. Afterwards it belongs to the queue: the printing thread
// prints it and connection threads read its number, user, name and cancel flag under the
// queue's lock, and set m_bCancel.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "spool/CLPDSpoolJob.h"
#include "support/LPDProtocol.h"

class CLPDSpoolReader;
class CTCPSocket;

// One data file of a job: its spool file and the client's name for it.
struct CLPDDataFile {
    std::string m_Path;  // full path of the spool file, owned by the job
    std::string m_Name;  // the name operand it was received under
};

class CLPDJob {
  public:
    // The job's files go to the spool folder given.
    explicit CLPDJob(CTCPSocket* pSocket, CLPDSpoolFolder& spool = CLPDSpoolFolder::System());
    // Runs DeleteFiles.
    ~CLPDJob();
    CLPDJob(const CLPDJob&) = delete;
    CLPDJob& operator=(const CLPDJob&) = delete;

    // Closes a socket still held and deletes the spool files the job names.
    void DeleteFiles() noexcept;

    // The job's data files in the order received; they are printed in this order, as one job.
    const std::vector<CLPDDataFile>& DataFiles() const { return m_DataFiles; }
    // Takes a received data file into the job: in place of the file received under the same
    // name operand, which is deleted, or else after the others. The job owns the file once
    // this returns.
    void AddDataFile(const char* pszPath, const char* pszName);

    // The job's part of the spool folder: its files and its record.
    CLPDSpoolJob& Spool() { return m_Spool; }
    // True when the control file and every data file it names have been received whole.
    bool HasAllFiles() const;
    // Writes the block that makes the job complete, for the queue m_szQueue, with the defaults
    // of the names filled in from pszAddress (the client's); on the disk before this returns
    // when bSync. 1 on success; 0, logged, when it cannot be written.
    int Complete(const char* pszAddress, bool bSync);
    bool IsComplete() const { return m_Spool.IsComplete(); }
    // Leaves the job's files and record for the next start: the job's destruction then
    // deletes nothing.
    void KeepFiles() noexcept;
    // Takes over a job that a previous run accepted, from its record in directory.
    void Restore(const std::string& directory, const std::string& recordPath,
                 const CLPDJobRecord& record);

    // Copies the data files, one after the other, to the output device in 1024-byte chunks;
    // the environment gives the clock, the pause and the device. 0 when the copy cannot start
    // (the device stayed unopenable, or the first data file cannot be read): the files stay
    // for the job's destruction. With bHandOverDeletion the printed job's files are deleted by
    // the spool folder's cleaner, so that the printing thread goes on to a job that waits.
    int Print(const char* pszOutput, platform::Environment& env = platform::Environment::System(),
              bool bHandOverDeletion = false);
    // After Print: true when every data file there was reached the device whole, not
    // cancelled; and the number of bytes that the device took.
    bool Printed() const { return m_bPrinted; }
    uint64_t BytesPrinted() const { return m_nBytesPrinted; }
    // The job's line in a status answer.
    int ReportStatus(CTCPSocket* pSocket);

    // Reception of the sub-command dialogue.
    int Receive();
    int Abort();
    int ReceiveControlFile(char** operands, int nOperands);
    int ReceiveDataFile(char** operands, int nOperands);
    int ReadControlFile();

    CTCPSocket* m_Socket;
    // The next recovered job that waits for a place in its queue, under the queue's lock.
    CLPDJob* m_pNextRecovered = nullptr;
    // The queue the job is sent to, named in its record.
    char m_szQueue[LPD_MAX_QUEUENAME + 1];
    // "KeepJobs" when the job was made: its files and record are synced before the ACKs.
    bool m_bKeepJobs;
    int m_nJobNumber;
    std::atomic<int> m_bCancel;
    // While the job is received: set just before the ACK that completes the job, cleared when
    // another sub-command comes (the connection's CLPDConnection::m_bOnlyClosing).
    std::atomic<bool>* m_pOnlyClosing = nullptr;
    char m_szControlFile[LPD_MAX_PATH + 1];
    char m_szHost[LPD_MAX_HOST + 2];
    char m_szJobName[LPD_MAX_JOBNAME + 2];
    char m_szFileName[LPD_MAX_FILENAME + 2];
    char m_szUser[LPD_MAX_USER + 2];
    // The address the job came from, whatever its control file says; empty for a job taken
    // over from a previous run.
    std::string m_PeerAddress;

  private:
    // Drops every file of the job and answers LPD_NAK.
    void RefuseFile();
    // After a file received whole: completes the job when it has all its files, then answers
    // LPD_ACK; a job that cannot be completed is dropped and the file answered LPD_NAK.
    int AcknowledgeFile();
    // Fills in the job name, host and user that the control file did not give.
    void FillInNames(const char* pszAddress);
    // Deletes the control file and every data file the job names.
    void DeleteSpoolFiles() noexcept;
    // Opens the output device, trying again while it cannot be opened; null, with the reason
    // logged, when the job is abandoned or cancelled before it opened.
    std::unique_ptr<platform::OutputDevice> OpenDevice(const char* pszOutput,
                                                       platform::Environment& env);
    // Copies one opened data file to the device; false when the job ends here (cancelled,
    // abandoned, or a read error).
    bool PrintDataFile(CLPDSpoolReader& file, const char* pszPath, platform::OutputDevice& device,
                       const char* pszOutput, platform::Environment& env);
    // Gives up the spool file that a path field names (CLPDSpoolJob::GiveUpFiles) and empties
    // the field.
    void DeleteSpoolFile(char* pszPath) noexcept;

    std::vector<CLPDDataFile> m_DataFiles;
    // A control file has been read; the data files its print lines name.
    bool m_bControlRead = false;
    std::vector<std::string> m_NamedFiles;
    CLPDSpoolJob m_Spool;
    bool m_bPrinted = false;
    uint64_t m_nBytesPrinted = 0;
};
