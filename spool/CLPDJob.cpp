// The print job's record, its status line and the copy of its data file to the output device.
// The reception of the job's files is in lpd/JobReception.cpp.
#include "spool/CLPDJob.h"

#include <cstdio>
#include <memory>

#include "net/CTCPSocket.h"
#include "spool/ScopedFile.h"
#include "support/LPDLog.h"

namespace {

// The data file's stdio buffer: one read from the file system serves 64 chunks.
constexpr size_t kDataReadBuffer = 64 * LPD_PRINT_CHUNK;

// Opens a data file for reading through readBuffer; null, and the failure logged, when it
// cannot be opened.
std::FILE* OpenDataFile(const char* pszPath, char (&readBuffer)[kDataReadBuffer]) {
    std::FILE* pFile = std::fopen(pszPath, "rb");
    if (!pFile) {
        LPDLog("CLPDJob::Print: Cannot open data file \"%s\":%s", pszPath, LPDErrorText().c_str());
        return nullptr;
    }
    std::setvbuf(pFile, readBuffer, _IOFBF, sizeof readBuffer);
    return pFile;
}

}  // namespace

CLPDJob::CLPDJob(CTCPSocket* pSocket)
    : m_Socket(pSocket),
      m_nJobNumber(-1),
      m_bCancel(0),
      m_szControlFile(),
      m_szHost(),
      m_szJobName(),
      m_szFileName(),
      m_szUser() {}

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

void CLPDJob::DeleteSpoolFiles() noexcept {
    if (m_szControlFile[0]) {
        std::remove(m_szControlFile);
        m_szControlFile[0] = '\0';
    }
    DeleteDataFiles();
}

void CLPDJob::AddDataFile(const char* pszPath, const char* pszName) {
    for (CLPDDataFile& file : m_DataFiles) {
        if (file.m_Name == pszName) {
            std::string path(pszPath);
            std::remove(file.m_Path.c_str());
            file.m_Path.swap(path);
            return;
        }
    }
    m_DataFiles.push_back(CLPDDataFile{pszPath, pszName});
}

void CLPDJob::DeleteDataFiles() noexcept {
    for (const CLPDDataFile& file : m_DataFiles) {
        std::remove(file.m_Path.c_str());
    }
    m_DataFiles.clear();
}

// Runs on the queue's printing thread without any lock. A stop of that thread unwinds from a
// device write or a pause: the scoped file and device are closed and the data files stay
// named, so the job's destruction deletes them.
int CLPDJob::Print(const char* pszOutput, platform::Environment& env) {
    if (!pszOutput) {
        LPDLog("CLPDJob::Print: Called with Output NULL\r\n");
        return 0;
    }
    if (!pszOutput[0]) {
        LPDLog("CLPDJob::Print: Called with Output zero length\r\n");
        return 0;
    }
    if (m_DataFiles.empty()) {
        LPDLog("CLPDJob::Print: Called with datafile not set\r\n");
        return 0;
    }
    // Declared before the file, which uses it until it is closed. On the stack: the queue's
    // printing thread lives as long as its queue.
    char readBuffer[kDataReadBuffer];
    ScopedFile dataFile(OpenDataFile(m_DataFiles[0].m_Path.c_str(), readBuffer));
    if (!dataFile) {
        return 0;
    }
    std::unique_ptr<platform::OutputDevice> device = env.OpenOutputDevice(pszOutput);
    if (!device) {
        LPDLog("CLPDJob::Print: Cannot open output device \"%s\": %s", pszOutput,
               LPDErrorText().c_str());
        return 0;
    }

    // A data file that has gone since the job was received is left out; the others print.
    for (size_t nFile = 0; !m_bCancel && nFile < m_DataFiles.size(); ++nFile) {
        const char* pszPath = m_DataFiles[nFile].m_Path.c_str();
        if (nFile > 0) {
            dataFile.reset(OpenDataFile(pszPath, readBuffer));
        }
        if (dataFile && !PrintDataFile(dataFile.get(), pszPath, *device, pszOutput, env)) {
            break;
        }
        dataFile.reset();
    }

    device.reset();
    dataFile.reset();
    DeleteDataFiles();
    return 1;
}

bool CLPDJob::PrintDataFile(std::FILE* pFile, const char* pszPath, platform::OutputDevice& device,
                            const char* pszOutput, platform::Environment& env) {
    unsigned char buffer[LPD_PRINT_CHUNK];
    while (!m_bCancel) {
        const size_t nRead = std::fread(buffer, 1, sizeof buffer, pFile);
        if (std::ferror(pFile)) {
            LPDLog("CLPDJob::Print: Error reading from file \"%s\": %s", pszPath,
                   LPDErrorText().c_str());
            return false;
        }
        if (nRead == 0) {
            return true;
        }

        const uint32_t nChunkStart = env.TickCount();
        const unsigned char* pNext = buffer;
        int nUnwritten = static_cast<int>(nRead);
        for (;;) {
            const uint32_t nAttemptStart = env.TickCount();
            if (nAttemptStart - nChunkStart > LPD_CHUNK_LIMIT_MS) {
                break;
            }
            const int nWritten = device.Write(pNext, nUnwritten);
            if (nWritten > 0) {
                pNext += nWritten;
                nUnwritten -= nWritten;
            }
            if (nUnwritten > 0) {
                LPDLog("CLPDJob::Print: Failed to write to printer \"%s\": %s", pszOutput,
                       LPDErrorText().c_str());
                const uint32_t nPassed = env.TickCount() - nAttemptStart;
                if (nPassed < LPD_RETRY_PAUSE_MS) {
                    env.Sleep(LPD_RETRY_PAUSE_MS - nPassed);
                }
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
