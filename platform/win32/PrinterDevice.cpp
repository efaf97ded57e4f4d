// A printer of the Windows spooler, written as one RAW document per job: OpenPrinter,
// StartDocPrinter, WritePrinter, then EndDocPrinter for a job written to its end, AbortPrinter
// for any other.
//
// What a stop can interrupt: the spooler's calls are synchronous and have no cancellation, so
// a stop takes effect before each WritePrinter call and when it returns, never during one, and
// the stall time does not bound a call either. Each call offers at most what the job writes at
// once (one chunk). A printer that spools (the spooler's default) takes a call into its spool
// file on the local disk at once; one set to print directly to its port holds a call as long
// as the port does, within the port monitor's own time-out, and delays a stop as long.
#include "platform/win32/PrinterDevice.h"

#include <windows.h>
#include <winspool.h>

#include <string>
#include <utility>

#include "platform/AsciiCase.h"
#include "platform/Thread.h"
#include "platform/common/DeviceClaim.h"
#include "platform/common/PrinterName.h"

namespace platform {

namespace {

// An open printer with a document started. Holds the printer's claim while it is open.
class PrinterDevice : public OutputDevice {
  public:
    PrinterDevice(std::unique_ptr<DeviceClaim> pClaim, HANDLE hPrinter)
        : m_pClaim(std::move(pClaim)), m_hPrinter(hPrinter) {}
    // A document that Finish did not hand on is dropped: its spool file is deleted.
    ~PrinterDevice() override {
        if (!m_bFinished) {
            AbortPrinter(m_hPrinter);
        }
        ClosePrinter(m_hPrinter);
    }
    PrinterDevice(const PrinterDevice&) = delete;
    PrinterDevice& operator=(const PrinterDevice&) = delete;

    // Offers the rest of the bytes again as long as the printer takes some; short only when
    // the spooler fails or takes nothing, with the last error telling why.
    int Write(const unsigned char* data, int length) override {
        int nTaken = 0;
        while (nTaken < length) {
            ThrowIfStopRequested();
            DWORD nWritten = 0;
            if (!WritePrinter(m_hPrinter, const_cast<unsigned char*>(data + nTaken),
                              static_cast<DWORD>(length - nTaken), &nWritten)) {
                return nTaken > 0 ? nTaken : -1;
            }
            if (nWritten == 0) {
                ::SetLastError(ERROR_NOT_READY);
                return nTaken;
            }
            nTaken += static_cast<int>(nWritten);
        }
        return nTaken;
    }

    bool Finish() override {
        m_bFinished = EndDocPrinter(m_hPrinter) != 0;
        return m_bFinished;
    }

  private:
    const std::unique_ptr<DeviceClaim> m_pClaim;
    const HANDLE m_hPrinter;
    bool m_bFinished = false;
};

}  // namespace

// A second writer of this process waits for the printer's claim first, as for any device.
// An empty name is refused: OpenPrinter would open the print server itself.
std::unique_ptr<OutputDevice> OpenPrinterDevice(const char* printer, uint32_t /*stallMs*/,
                                                const char* document) {
    if (*printer == '\0') {
        ::SetLastError(ERROR_INVALID_PRINTER_NAME);
        return nullptr;
    }
    auto pClaim = std::make_unique<DeviceClaim>(std::string(kPrinterPrefix) + FoldedAscii(printer));
    std::string printerName(printer);
    HANDLE hPrinter = nullptr;
    if (!OpenPrinterA(printerName.data(), &hPrinter, nullptr)) {
        return nullptr;
    }
    std::string documentName(document);
    char szRaw[] = "RAW";
    DOC_INFO_1A info{};
    info.pDocName = documentName.data();
    info.pOutputFile = nullptr;
    info.pDatatype = szRaw;
    if (StartDocPrinterA(hPrinter, 1, reinterpret_cast<LPBYTE>(&info)) == 0) {
        const DWORD nError = GetLastError();
        ClosePrinter(hPrinter);
        ::SetLastError(nError);
        return nullptr;
    }
    return std::make_unique<PrinterDevice>(std::move(pClaim), hPrinter);
}

}  // namespace platform
