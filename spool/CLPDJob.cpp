// The print job's record, its status line and the copy of its data file to the output device.
// The reception of the job's files is in lpd/JobReception.cpp.
#include "spool/CLPDJob.h"

#include <cstdio>
#include <memory>

#include "spool/ScopedFile.h"
#include "support/LPDLog.h"

namespace {

// The data file's stdio buffer: one read from the file system serves 64 chunks.
constexpr size_t kDataReadBuffer = 64 * LPD_PRINT_CHUNK;

}  // namespace

CLPDJob::CLPDJob(CTCPSocket* pSocket)
    : m_Socket(pSocket),
      m_nJobNumber(-1),
      m_bCancel(0),
      m_szControlFile(),
      m_szDataFile(),
      m_szHost(),
      m_szJobName(),
      m_szFileName(),
      m_szUser() {}

CLPDJob::~CLPDJob() {
    DeleteFiles();
}

void CLPDJob::DeleteFiles() {
    if (m_Socket) {
        m_Socket->Close();
        m_Socket = nullptr;
    }
    if (m_szControlFile[0]) {
        std::remove(m_szControlFile);
        m_szControlFile[0] = '\0';
    }
    if (m_szDataFile[0]) {
        std::remove(m_szDataFile);
        m_szDataFile[0] = '\0';
    }
}

// Runs on the queue's printing thread without any lock. A stop of that thread unwinds from a
// device write or a pause: the scoped file and device are closed and the data file stays
// named, so the job's destruction deletes it.
int CLPDJob::Print(const char* pszOutput, platform::Environment& env) {
    if (!pszOutput) {
        LPDLog("CLPDJob::Print: Called with Output NULL\r\n");
        return 0;
    }
    if (!pszOutput[0]) {
        LPDLog("CLPDJob::Print: Called with Output zero length\r\n");
        return 0;
    }
    if (!m_szDataFile[0]) {
        LPDLog("CLPDJob::Print: Called with datafile not set\r\n");
        return 0;
    }
    // Declared before the file, which uses it until it is closed. On the stack: the queue's
    // printing thread lives as long as its queue.
    char readBuffer[kDataReadBuffer];
    ScopedFile dataFile(std::fopen(m_szDataFile, "rb"));
    if (!dataFile) {
        LPDLog("CLPDJob::Print: Cannot open data file \"%s\":%s", m_szDataFile,
               LPDErrorText().c_str());
        return 0;
    }
    std::setvbuf(dataFile.get(), readBuffer, _IOFBF, sizeof readBuffer);
    std::unique_ptr<platform::OutputDevice> device = env.OpenOutputDevice(pszOutput);
    if (!device) {
        LPDLog("CLPDJob::Print: Cannot open output device \"%s\": %s", pszOutput,
               LPDErrorText().c_str());
        return 0;
    }

    unsigned char buffer[LPD_PRINT_CHUNK];
    while (!m_bCancel) {
        const size_t nRead = std::fread(buffer, 1, sizeof buffer, dataFile.get());
        if (std::ferror(dataFile.get())) {
            LPDLog("CLPDJob::Print: Error reading from file \"%s\": %s", m_szDataFile,
                   LPDErrorText().c_str());
            break;
        }
        if (nRead == 0) {
            break;
        }

        const uint32_t nChunkStart = env.TickCount();
        const unsigned char* pNext = buffer;
        int nUnwritten = static_cast<int>(nRead);
        for (;;) {
            const uint32_t nAttemptStart = env.TickCount();
            if (nAttemptStart - nChunkStart > LPD_CHUNK_LIMIT_MS) {
                break;
            }
            const int nWritten = device->Write(pNext, nUnwritten);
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
            break;
        }
    }

    device.reset();
    dataFile.reset();
    std::remove(m_szDataFile);
    m_szDataFile[0] = '\0';
    return 1;
}

int CLPDJob::ReportStatus(CTCPSocket* pSocket) {
    pSocket->printf("%4i: %s %s %s\n", m_nJobNumber, m_szUser, m_szJobName,
                    m_bCancel ? "cancelled" : "printing");
    return 1;
}
