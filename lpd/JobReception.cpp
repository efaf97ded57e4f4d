// The sub-command dialogue of a print job: the control and data files are spooled, each step
// acknowledged with one byte, and the control file's H, J, N and P lines read into the job.
// Runs on the receiving connection's thread only.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "lpd/LPDParse.h"
#include "net/CTCPSocket.h"
#include "platform/Socket.h"
#include "platform/System.h"
#include "spool/CLPDJob.h"
#include "spool/CLPDSpoolFile.h"
#include "spool/CLPDSpoolReader.h"
#include "support/LPDLog.h"

namespace {

// The buffer of the control file's reader: a control file is read in one or two reads.
constexpr size_t kControlReadBuffer = 1024;

// Copies at most nLimit characters of pszText into pszField, with a NUL after them.
void CopyField(char* pszField, const char* pszText, size_t nLimit) {
    const void* pEnd = std::memchr(pszText, '\0', nLimit);
    const size_t nLength =
        pEnd != nullptr ? static_cast<size_t>(static_cast<const char*>(pEnd) - pszText) : nLimit;
    std::memcpy(pszField, pszText, nLength);
    pszField[nLength] = '\0';
}

// A client's file name is used only when it names a plain file inside the spool directory.
bool IsPlainFileName(const char* pszName) {
    return *pszName != '\0' && std::strpbrk(pszName, "\\/:") == nullptr &&
           std::strstr(pszName, "..") == nullptr;
}

// Receives one announced file into file, a new spool file of the job's that its record names
// before it is created. 1 when the file arrived whole (on the disk with bSync); the caller then
// takes it over from file and acknowledges it. 0 when it was refused or cut: the caller answers
// LPD_NAK. pszKind ("control" or "data") names the file in the log.
int ReceiveFile(CTCPSocket& socket, CLPDSpoolJob& spool, char** operands, int nOperands,
                const char* pszKind, bool bSync, CLPDSpoolFile& file) {
    // A count that does not fit in 64 bits is refused like one that is no number, and so is a
    // negative one: its bytes would be read as sub-commands.
    int64_t nCount = 0;
    if (nOperands < 2 || !LPDParseCount(operands[0], &nCount) || nCount <= 0) {
        return 0;
    }
    const char* pszName = operands[1];
    const std::string directory = spool.Directory();
    // The spool path adds a full stop and four digits to the directory and the name.
    if (!IsPlainFileName(pszName) ||
        directory.size() + std::strlen(pszName) + 5 > static_cast<size_t>(LPD_MAX_PATH)) {
        return 0;
    }

    // The pieces are received straight into the spool file's buffer, which a file too large
    // for one write empties in writes of a full buffer. A buffer that cannot be had fails the
    // file as one that cannot be opened.
    file.Expect(static_cast<uint64_t>(nCount), bSync);
    if (!spool.CreateFile(pszName, platform::TickCount(), file)) {
        LPDLog("Failed to open %s file %s\r\n", pszKind, file.Path().c_str());
        return 0;
    }
    socket.send(&LPD_ACK, 1, 0);

    // Quick acknowledgements keep a client that sends the terminating byte in a write of its
    // own from waiting for a delayed acknowledgement of the file's last bytes.
    platform::SocketSetQuickAck(socket.Handle(), true);
    int64_t nOwed = nCount;
    bool bWritten = true;
    std::string writeError;
    while (nOwed > 0) {
        size_t nRoom = 0;
        unsigned char* const pPiece =
            file.Room(static_cast<size_t>(std::min<int64_t>(nOwed, LPD_RECEIVE_CHUNK)), nRoom);
        const int nReceived = socket.read(pPiece, 1, static_cast<int>(nRoom));
        if (nReceived <= 0) {
            break;
        }
        // After a failed write the rest is still read, so that the client is not left blocked.
        if (!file.Commit(static_cast<size_t>(nReceived)) && bWritten) {
            bWritten = false;
            writeError = LPDErrorText();
        }
        nOwed -= nReceived;
    }
    if (bWritten && !file.Close(bSync)) {
        bWritten = false;
        writeError = LPDErrorText();
    }
    if (nOwed > 0) {
        platform::SocketSetQuickAck(socket.Handle(), false);
        file.Discard();
        LPDLog("Failed to read all the %s file data %s\r\n", pszKind, file.Path().c_str());
        return 0;
    }
    // The byte that ends a file; neither its value nor its arrival matters.
    socket.getc();
    platform::SocketSetQuickAck(socket.Handle(), false);
    if (!bWritten) {
        file.Discard();
        LPDLog("Failed to write %s file %s: %s", pszKind, file.Path().c_str(), writeError.c_str());
        return 0;
    }
    return 1;
}

// A carriage return before a line's line feed is not part of the line's last value.
void DropCarriageReturn(char* pszLine) {
    const size_t nLength = std::strlen(pszLine);
    if (nLength >= 2 && pszLine[nLength - 2] == '\r' && pszLine[nLength - 1] == '\n') {
        pszLine[nLength - 2] = '\n';
        pszLine[nLength - 1] = '\0';
    }
}

}  // namespace

int CLPDJob::Receive() {
    char szLine[LPD_MAX_LINE + 1];
    while (m_Socket->gets(szLine, LPD_MAX_LINE) != nullptr) {
        if (m_pOnlyClosing != nullptr) {
            *m_pOnlyClosing = false;
        }
        char* operands[LPD_MAX_OPERANDS];
        int nOperands = 0;
        switch (LPDParseLine(operands, &nOperands, LPD_MAX_OPERANDS, szLine)) {
            case 0x01:
                Abort();
                return 0;
            case 0x02:
                ReceiveControlFile(operands, nOperands);
                break;
            case 0x03:
                ReceiveDataFile(operands, nOperands);
                break;
            default:
                m_Socket->send(&LPD_NAK, 1, 0);
                break;
        }
    }

    // The address is taken while the connection is open; after the close it reads 0.0.0.0.
    char szAddress[LPD_MAX_HOST + 2] = "";
    m_Socket->GetPeerAddress(szAddress, LPD_MAX_HOST + 1, nullptr);
    m_PeerAddress = m_Socket->PeerAddress();
    m_Socket = nullptr;

    if (DataFiles().empty()) {
        // A control file read and given up is deleted before this is said.
        DeleteSpoolFiles();
        LPDLog("Datafile missing\r\n");
        return 0;
    }
    FillInNames(szAddress);
    return 1;
}

void CLPDJob::FillInNames(const char* pszAddress) {
    if (m_szJobName[0] == '\0') {
        CopyField(m_szJobName, m_szFileName, LPD_MAX_JOBNAME);
    }
    if (m_szHost[0] == '\0') {
        CopyField(m_szHost, pszAddress, LPD_MAX_HOST);
    }
    if (m_szUser[0] == '\0') {
        CopyField(m_szUser, m_szHost, LPD_MAX_USER);
    }
}

int CLPDJob::Abort() {
    if (m_Socket != nullptr) {
        m_Socket->Close();
        m_Socket = nullptr;
    }
    DeleteSpoolFiles();
    return 1;
}

// A file that is refused or cut leaves the job without any of its files, deleted before the
// client hears of it: a job whose client has been told that one of its files failed is never
// printed in part.
void CLPDJob::RefuseFile() {
    DeleteSpoolFiles();
    m_Socket->send(&LPD_NAK, 1, 0);
}

// The job is complete once it has every file: the ACK of the file that completes it is sent
// only once its record holds what a start needs to print it (with KeepJobs on the disk, as
// the data files are). A job that cannot be kept is dropped, and its client hears LPD_NAK.
int CLPDJob::AcknowledgeFile() {
    if (HasAllFiles()) {
        char szAddress[LPD_MAX_HOST + 2] = "";
        m_Socket->GetPeerAddress(szAddress, LPD_MAX_HOST + 1, nullptr);
        if (!Complete(szAddress, m_bKeepJobs)) {
            RefuseFile();
            return 0;
        }
        // Set before the ACK, which a client may answer with its close and a new connection
        // at once: the job needs nothing more of this one.
        if (m_pOnlyClosing != nullptr) {
            *m_pOnlyClosing = true;
        }
    }
    m_Socket->send(&LPD_ACK, 1, 0);
    return 1;
}

// The control file is read at once and given up: its values go to the record's block, so it
// is never synced.
int CLPDJob::ReceiveControlFile(char** operands, int nOperands) {
    CLPDSpoolFile file(m_Spool.Folder().Files());
    if (!ReceiveFile(*m_Socket, m_Spool, operands, nOperands, "control", false, file)) {
        RefuseFile();
        return 0;
    }
    DeleteSpoolFile(m_szControlFile);
    CopyField(m_szControlFile, file.Path().c_str(), LPD_MAX_PATH);
    file.Keep();
    ReadControlFile();
    return AcknowledgeFile();
}

// With KeepJobs a data file is on the disk before its ACK.
int CLPDJob::ReceiveDataFile(char** operands, int nOperands) {
    CLPDSpoolFile file(m_Spool.Folder().Files());
    if (!ReceiveFile(*m_Socket, m_Spool, operands, nOperands, "data", m_bKeepJobs, file)) {
        RefuseFile();
        return 0;
    }
    AddDataFile(file.Path().c_str(), operands[1]);
    file.Keep();
    return AcknowledgeFile();
}

int CLPDJob::ReadControlFile() {
    if (m_szControlFile[0] == '\0') {
        return 0;
    }
    char readBuffer[kControlReadBuffer];
    CLPDSpoolReader file(m_Spool.Folder().Files(), readBuffer, sizeof readBuffer);
    if (!file.Open(m_szControlFile)) {
        return 0;
    }
    m_bControlRead = true;
    m_NamedFiles.clear();
    // At most 254 characters per read; the rest of a longer line comes as a line of its own.
    char szLine[LPD_MAX_LINE + 1];
    while (file.ReadLine(szLine, LPD_MAX_LINE)) {
        DropCarriageReturn(szLine);
        char* operands[LPD_MAX_OPERANDS];
        int nOperands = 0;
        const int nCode = LPDParseLine(operands, &nOperands, LPD_MAX_OPERANDS, szLine);
        if (nOperands < 1) {
            continue;
        }
        switch (nCode) {
            case 'H':
                CopyField(m_szHost, operands[0], LPD_MAX_HOST);
                break;
            case 'J':
                CopyField(m_szJobName, operands[0], LPD_MAX_JOBNAME);
                break;
            case 'N':
                CopyField(m_szFileName, operands[0], LPD_MAX_FILENAME);
                break;
            case 'P':
                CopyField(m_szUser, operands[0], LPD_MAX_USER);
                break;
            default:
                // A lower-case line prints a data file, named by its first operand.
                if (nCode >= 'a' && nCode <= 'z') {
                    m_NamedFiles.emplace_back(operands[0]);
                }
                break;
        }
    }
    file.Close();
    DeleteSpoolFile(m_szControlFile);
    return 1;
}
