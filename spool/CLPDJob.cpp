// The print job's record, its status line and the copy of its data file to the output device.
// The reception of the job's files is in lpd/JobReception.cpp.
#include "spool/CLPDJob.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "net/CTCPSocket.h"
#include "spool/CLPDSpoolReader.h"
#include "support/LPDLog.h"
#include "support/LPDSettings.h"

namespace {

// The data file's read buffer: one read from the file system serves 64 chunks.
constexpr size_t kDataReadBuffer = 64 * LPD_PRINT_CHUNK;

// Opens a data file for reading; false, and the failure logged, when it cannot be opened.
bool OpenDataFile(CLPDSpoolReader& file, const char* pszPath) {
    if (!file.Open(pszPath)) {
        LPDLog("CLPDJob::Print: Cannot open data file \"%s\":%s", pszPath, LPDErrorText().c_str());
        return false;
    }
    return true;
}

// Copies a text into a fixed field, cut silently to the field's size.
void CopyCut(char* pszField, size_t nFieldSize, const std::string& text) {
    std::snprintf(pszField, nFieldSize, "%s", text.c_str());
}

// Sleeps until 60000 ms after an attempt that failed began; the time spent since counts.
void PauseBeforeRetry(uint32_t nAttemptStart, platform::Environment& env) {
    const uint32_t nPassed = env.TickCount() - nAttemptStart;
    if (nPassed < LPD_RETRY_PAUSE_MS) {
        env.Sleep(LPD_RETRY_PAUSE_MS - nPassed);
    }
}

}  // namespace

CLPDJob::CLPDJob(CTCPSocket* pSocket, CLPDSpoolFolder& spool)
    : m_Socket(pSocket),
      m_szQueue(),
      m_bKeepJobs(LPDSettingKeepJobs()),
      m_nJobNumber(-1),
      m_bCancel(0),
      m_szControlFile(),
      m_szHost(),
      m_szJobName(),
      m_szFileName(),
      m_szUser(),
      m_Spool(spool) {}

CLPDJob::~CLPDJob() {
    DeleteFiles();
}

void CLPDJob::DeleteFiles() noexcept {
    if (m_Socket) {
        m_Socket->Close();
        m_Socket = nullptr;
    }
    DeleteSpoolFiles();
}

// Every file of the job, those given up and not yet deleted included, and its record.
void CLPDJob::DeleteSpoolFiles() noexcept {
    std::vector<std::string> paths;
    if (m_szControlFile[0] != '\0') {
        paths.emplace_back(m_szControlFile);
    }
    for (const CLPDDataFile& file : m_DataFiles) {
        paths.push_back(file.m_Path);
    }
    m_Spool.GiveUpFiles(paths);
    m_szControlFile[0] = '\0';
    m_DataFiles.clear();
    m_bControlRead = false;
    m_NamedFiles.clear();
    m_Spool.RemoveAll();
}

void CLPDJob::DeleteSpoolFile(char* pszPath) noexcept {
    if (*pszPath != '\0') {
        m_Spool.GiveUpFiles({pszPath});
        *pszPath = '\0';
    }
}

void CLPDJob::AddDataFile(const char* pszPath, const char* pszName) {
    for (CLPDDataFile& file : m_DataFiles) {
        if (file.m_Name == pszName) {
            std::string path(pszPath);
            m_Spool.RemoveFiles({file.m_Path});
            file.m_Path.swap(path);
            return;
        }
    }
    m_DataFiles.push_back(CLPDDataFile{pszPath, pszName});
}

bool CLPDJob::HasAllFiles() const {
    if (!m_bControlRead || m_DataFiles.empty()) {
        return false;
    }
    for (const std::string& name : m_NamedFiles) {
        if (std::none_of(m_DataFiles.begin(), m_DataFiles.end(),
                         [&](const CLPDDataFile& file) { return file.m_Name == name; })) {
            return false;
        }
    }
    return true;
}

int CLPDJob::Complete(const char* pszAddress, bool bSync) {
    FillInNames(pszAddress);
    CLPDJobRecord values;
    values.queue = m_szQueue;
    values.host = m_szHost;
    values.user = m_szUser;
    values.jobName = m_szJobName;
    values.fileName = m_szFileName;
    std::vector<std::string> dataPaths;
    for (const CLPDDataFile& file : m_DataFiles) {
        dataPaths.push_back(file.m_Path);
    }
    return m_Spool.Complete(values, dataPaths, bSync);
}

void CLPDJob::KeepFiles() noexcept {
    m_Spool.Keep();
    m_szControlFile[0] = '\0';
    m_DataFiles.clear();
    m_NamedFiles.clear();
}

void CLPDJob::Restore(const std::string& directory, const std::string& recordPath,
                      const CLPDJobRecord& record) {
    CopyCut(m_szQueue, sizeof m_szQueue, record.queue);
    CopyCut(m_szHost, sizeof m_szHost, record.host);
    CopyCut(m_szUser, sizeof m_szUser, record.user);
    CopyCut(m_szJobName, sizeof m_szJobName, record.jobName);
    CopyCut(m_szFileName, sizeof m_szFileName, record.fileName);
    m_DataFiles.clear();
    for (const std::string& name : record.dataFiles) {
        // The client's name operand is the spool name without its tick.
        m_DataFiles.push_back(CLPDDataFile{directory + name, name.substr(0, name.size() - 5)});
    }
    m_Spool.Restore(directory, recordPath, record);
}

// Runs on the queue's printing thread without any lock. A stop of that thread unwinds from a
// device write or a pause: the scoped file and device are closed and the data files stay
// named, so the job's destruction deletes them.
int CLPDJob::Print(const char* pszOutput, platform::Environment& env, bool bHandOverDeletion) {
    if (!pszOutput) {
        LPDLog("CLPDJob::Print: Called with Output NULL\r\n");
        return 0;
    }
    if (!pszOutput[0]) {
        LPDLog("CLPDJob::Print: Called with Output zero length\r\n");
        return 0;
    }
    m_bPrinted = false;
    m_nBytesPrinted = 0;
    if (m_DataFiles.empty()) {
        LPDLog("CLPDJob::Print: Called with datafile not set\r\n");
        return 0;
    }
    // Declared before the file, which uses it until it is closed. On the stack: the queue's
    // printing thread lives as long as its queue.
    char readBuffer[kDataReadBuffer];
    CLPDSpoolReader dataFile(m_Spool.Folder().Files(), readBuffer, sizeof readBuffer);
    if (!OpenDataFile(dataFile, m_DataFiles[0].m_Path.c_str())) {
        return 0;
    }
    std::unique_ptr<platform::OutputDevice> device = OpenDevice(pszOutput, env);
    if (!device) {
        return 0;
    }

    // A data file that has gone since the job was received is left out; the others print.
    bool bWhole = true;
    for (size_t nFile = 0; !m_bCancel && nFile < m_DataFiles.size(); ++nFile) {
        const char* pszPath = m_DataFiles[nFile].m_Path.c_str();
        const bool bOpen = nFile == 0 || OpenDataFile(dataFile, pszPath);
        if (bOpen && !PrintDataFile(dataFile, pszPath, *device, pszOutput, env)) {
            bWhole = false;
            break;
        }
        dataFile.Close();
    }
    // Only a job written to its end is handed on: a device that keeps documents drops the
    // document of a job cancelled, abandoned or cut by a read error.
    if (bWhole && !m_bCancel && !device->Finish()) {
        LPDLog("CLPDJob::Print: Failed to write to printer \"%s\": %s", pszOutput,
               LPDErrorText().c_str());
        bWhole = false;
    }
    m_bPrinted = bWhole && !m_bCancel;

    device.reset();
    dataFile.Close();
    if (m_Spool.HasRecord()) {
        m_DataFiles.clear();
        m_Spool.Printed(bHandOverDeletion);
    } else {
        DeleteSpoolFiles();
    }
    return 1;
}

// A device that cannot be opened is treated as one that takes nothing: attempts 60000 ms
// apart, until the first attempt that would start more than 3600000 ms after the first one;
// a cancel takes effect after an attempt and its pause.
std::unique_ptr<platform::OutputDevice> CLPDJob::OpenDevice(const char* pszOutput,
                                                            platform::Environment& env) {
    const uint32_t nFirstAttempt = env.TickCount();
    for (;;) {
        const uint32_t nAttemptStart = env.TickCount();
        if (nAttemptStart - nFirstAttempt > LPD_CHUNK_LIMIT_MS) {
            LPDLog("CLPDJob::Print: Abandoning job\r\n");
            return nullptr;
        }
        std::unique_ptr<platform::OutputDevice> device =
            env.OpenOutputDevice(pszOutput, LPD_WRITE_STALL_MS, m_szJobName);
        if (device) {
            return device;
        }
        LPDLog("CLPDJob::Print: Cannot open output device \"%s\": %s", pszOutput,
               LPDErrorText().c_str());
        PauseBeforeRetry(nAttemptStart, env);
        if (m_bCancel) {
            LPDLog("CLPDJob::Print: Job cancelled\r\n");
            LPDLog("CLPDJob::Print: Abandoning job\r\n");
            return nullptr;
        }
    }
}

bool CLPDJob::PrintDataFile(CLPDSpoolReader& file, const char* pszPath,
                            platform::OutputDevice& device, const char* pszOutput,
                            platform::Environment& env) {
    unsigned char buffer[LPD_PRINT_CHUNK];
    while (!m_bCancel) {
        const int nRead = file.Read(buffer, sizeof buffer);
        if (nRead < 0) {
            LPDLog("CLPDJob::Print: Error reading from file \"%s\": %s", pszPath,
                   LPDErrorText().c_str());
            return false;
        }
        if (nRead == 0) {
            return true;
        }

        // The first attempt starts with the chunk: one reading of the clock serves both.
        const uint32_t nChunkStart = env.TickCount();
        uint32_t nAttemptStart = nChunkStart;
        const unsigned char* pNext = buffer;
        int nUnwritten = nRead;
        for (;; nAttemptStart = env.TickCount()) {
            if (nAttemptStart - nChunkStart > LPD_CHUNK_LIMIT_MS) {
                break;
            }
            const int nWritten = device.Write(pNext, nUnwritten);
            if (nWritten > 0) {
                pNext += nWritten;
                nUnwritten -= nWritten;
                m_nBytesPrinted += static_cast<uint64_t>(nWritten);
            }
            if (nUnwritten > 0) {
                LPDLog("CLPDJob::Print: Failed to write to printer \"%s\": %s", pszOutput,
                       LPDErrorText().c_str());
                PauseBeforeRetry(nAttemptStart, env);
            }
            if (m_bCancel) {
                LPDLog("CLPDJob::Print: Job cancelled\r\n");
                break;
            }
            if (nUnwritten == 0) {
                break;
            }
        }
        if (nUnwritten > 0) {
            LPDLog("CLPDJob::Print: Abandoning job\r\n");
            return false;
        }
    }
    return false;
}

int CLPDJob::ReportStatus(CTCPSocket* pSocket) {
    pSocket->printf("%4i: %s %s %s\n", m_nJobNumber, m_szUser, m_szJobName,
                    m_bCancel ? "cancelled" : "printing");
    return 1;
}
