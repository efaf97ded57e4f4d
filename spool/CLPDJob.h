// One received print job: its spooled files and the values read from its control file.
//
// Until a queue accepts it the job belongs to the connection that receives it and only that
// connection's thread touches it. Afterwards it belongs to the queue: the printing thread
// prints it and connection threads read its number, user, name and cancel flag under the
// queue's lock, and set m_bCancel.
#pragma once

#include <atomic>

#include "net/CTCPSocket.h"
#include "platform/Environment.h"
#include "support/LPDProtocol.h"

class CLPDJob {
  public:
    explicit CLPDJob(CTCPSocket* pSocket);
    // Runs DeleteFiles.
    ~CLPDJob();
    CLPDJob(const CLPDJob&) = delete;
    CLPDJob& operator=(const CLPDJob&) = delete;

    // Closes a socket still held and deletes the spool files the job names.
    void DeleteFiles();
    // Copies the data file to the output device in 1024-byte chunks; the environment gives the
    // clock, the pause and the device.
    int Print(const char* pszOutput, platform::Environment& env = platform::Environment::System());
    // The job's line in a status answer.
    int ReportStatus(CTCPSocket* pSocket);

    // Reception of the sub-command dialogue.
    int Receive();
    int Abort();
    int ReceiveControlFile(char** operands, int nOperands);
    int ReceiveDataFile(char** operands, int nOperands);
    int ReadControlFile();

    CTCPSocket* m_Socket;
    int m_nJobNumber;
    std::atomic<int> m_bCancel;
    char m_szControlFile[LPD_MAX_PATH + 1];
    char m_szDataFile[LPD_MAX_PATH + 1];
    char m_szHost[LPD_MAX_HOST + 2];
    char m_szJobName[LPD_MAX_JOBNAME + 2];
    char m_szFileName[LPD_MAX_FILENAME + 2];
    char m_szUser[LPD_MAX_USER + 2];
};
