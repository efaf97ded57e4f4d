// Adding and deleting printers of the spooler under Wine.
#include "tests/common/win32/WinePrinter.h"

#include <windows.h>
#include <winspool.h>

namespace testsupport {

// The driver goes in first because the printer names it; the printer is not tried when that fails.
bool AddWinePrinter(const std::string& name, const std::string& unixPort) {
    char szDriver[] = "Wine PostScript Driver";
    char szDriverFile[] = "wineps.drv";
    char szData[] = "generic.ppd";
    DRIVER_INFO_3A driver{};
    driver.cVersion = 3;
    driver.pName = szDriver;
    driver.pDriverPath = szDriverFile;
    driver.pConfigFile = szDriverFile;
    driver.pDataFile = szData;
    // A driver that is already there counts as success, so a second call goes straight on to its
    // own printer.
    if (!AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&driver)) &&
        GetLastError() != ERROR_PRINTER_DRIVER_ALREADY_INSTALLED) {
        return false;
    }
    // The structure's fields point to writable characters, so the const arguments are copied; the
    // copies live until the call returns.
    std::string printerName(name);
    std::string port(unixPort);
    char szProcessor[] = "WinPrint";
    char szRaw[] = "RAW";
    PRINTER_INFO_2A printer{};
    printer.pPrinterName = printerName.data();
    printer.pPortName = port.data();
    printer.pDriverName = szDriver;
    printer.pPrintProcessor = szProcessor;
    printer.pDatatype = szRaw;
    const HANDLE hPrinter = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&printer));
    if (hPrinter == nullptr) {
        return false;
    }
    // This gives back the handle only; the printer stays until it is deleted.
    ClosePrinter(hPrinter);
    return true;
}

bool DeleteWinePrinter(const std::string& name) {
    std::string printerName(name);
    HANDLE hPrinter = nullptr;
    // Deleting needs more than the default access to use a printer, so full access is asked for on
    // opening.
    PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterA(printerName.data(), &hPrinter, &defaults)) {
        return false;
    }
    const bool bDeleted = DeletePrinter(hPrinter) != 0;
    ClosePrinter(hPrinter);
    return bDeleted;
}

}  // namespace testsupport
