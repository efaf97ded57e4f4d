// Output devices on Win32: the device name goes to CreateFileA unchanged (LPT1, COM1, PRN, a
// file); a "printer:NAME" goes to the spooler (platform/win32/PrinterDevice.h). The device is
// opened for overlapped writes, so that a write that the device does not take can be cancelled
// when the thread is told to stop; a blocking write could not be woken. A device is held by
// another process when the share mode refuses the open.
#include "platform/Device.h"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/AsciiCase.h"
#include "platform/Thread.h"
#include "platform/common/DeviceClaim.h"
#include "platform/common/PrinterName.h"
#include "platform/win32/PrinterDevice.h"
#include "platform/win32/StopWait.h"

namespace platform {

namespace {

class OverlappedDevice : public OutputDevice {
  public:
    // hDevice is open for overlapped writes; a regular file is written from offset on. A write
    // returns after stallMs without progress. Holds the device's claim while it is open.
    OverlappedDevice(std::unique_ptr<DeviceClaim> pClaim, HANDLE hDevice, HANDLE hDone,
                     bool bPositioned, ULONGLONG offset, DWORD stallMs)
        : m_pClaim(std::move(pClaim)),
          m_hDevice(hDevice),
          m_hDone(hDone),
          m_bPositioned(bPositioned),
          m_nOffset(offset),
          m_nStallMs(stallMs) {}
    ~OverlappedDevice() override {
        CloseHandle(m_hDevice);
        CloseHandle(m_hDone);
    }
    OverlappedDevice(const OverlappedDevice&) = delete;
    OverlappedDevice& operator=(const OverlappedDevice&) = delete;

    // Offers the rest of the bytes again as long as the device takes some; the count is short
    // only when the device fails or takes nothing for the stall time, and the last error tells
    // why.
    int Write(const unsigned char* data, int length) override {
        ThrowIfStopRequested();
        int nTaken = 0;
        while (nTaken < length) {
            const int nWritten = WriteOnce(data + nTaken, static_cast<DWORD>(length - nTaken));
            if (nWritten < 0) {
                return nTaken > 0 ? nTaken : -1;
            }
            if (nWritten == 0) {
                return nTaken;
            }
            nTaken += nWritten;
        }
        return nTaken;
    }

  private:
    // One overlapped write: the count the device took, 0 when it took nothing in time, -1 when
    // the write failed.
    int WriteOnce(const unsigned char* data, DWORD length) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_hDone;
        if (m_bPositioned) {
            overlapped.Offset = static_cast<DWORD>(m_nOffset);
            overlapped.OffsetHigh = static_cast<DWORD>(m_nOffset >> 32);
        }
        ResetEvent(m_hDone);
        if (!WriteFile(m_hDevice, data, length, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            return -1;
        }
        DWORD nWaited = WAIT_FAILED;
        try {
            nWaited = WaitUnlessStopped(m_hDone, m_nStallMs);
        } catch (const ThreadStopped&) {
            // The write must be over before its buffer and its record go away.
            Cancel(overlapped);
            throw;
        }
        if (nWaited != WAIT_OBJECT_0) {
            Cancel(overlapped);
        }
        DWORD nWritten = 0;
        const BOOL bDone = GetOverlappedResult(m_hDevice, &overlapped, &nWritten, TRUE);
        m_nOffset += nWritten;
        if (nWritten > 0) {
            return static_cast<int>(nWritten);
        }
        if (nWaited == WAIT_TIMEOUT) {
            ::SetLastError(ERROR_TIMEOUT);
            return 0;
        }
        return bDone ? 0 : -1;
    }

    void Cancel(OVERLAPPED& overlapped) {
        const DWORD nError = GetLastError();
        CancelIoEx(m_hDevice, &overlapped);
        DWORD nWritten = 0;
        GetOverlappedResult(m_hDevice, &overlapped, &nWritten, TRUE);
        m_nOffset += nWritten;
        ::SetLastError(nError);
    }

    const std::unique_ptr<DeviceClaim> m_pClaim;
    const HANDLE m_hDevice;
    const HANDLE m_hDone;  // manual-reset event of the write in progress
    const bool m_bPositioned;
    ULONGLONG m_nOffset;
    const DWORD m_nStallMs;
};

// The claim of a device: its full path name without regard to case (of its ASCII letters), the
// same for each of its names in this process.
std::string DeviceKey(const char* name) {
    char szFull[MAX_PATH];
    const DWORD nLength = GetFullPathNameA(name, sizeof szFull, szFull, nullptr);
    return FoldedAscii(nLength > 0 && nLength < sizeof szFull ? szFull : name);
}

}  // namespace

// No sharing: a device that another process holds cannot be opened. A second writer of this
// process waits for its claim first. OPEN_EXISTING: nothing is created or truncated.
std::unique_ptr<OutputDevice> OpenOutputDevice(const char* name, uint32_t stallMs,
                                               const char* document) {
    if (const char* printer = PrinterName(name)) {
        return OpenPrinterDevice(printer, stallMs, document);
    }
    auto pClaim = std::make_unique<DeviceClaim>(DeviceKey(name));
    const HANDLE hDevice =
        CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (hDevice == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    const HANDLE hDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (hDone == nullptr) {
        const DWORD nError = GetLastError();
        CloseHandle(hDevice);
        ::SetLastError(nError);
        return nullptr;
    }
    // A regular file is written at its end, so that each job follows the one before; overlapped
    // writes carry their offset themselves.
    LARGE_INTEGER size{};
    const bool bPositioned = GetFileType(hDevice) == FILE_TYPE_DISK;
    if (bPositioned && !GetFileSizeEx(hDevice, &size)) {
        const DWORD nError = GetLastError();
        CloseHandle(hDone);
        CloseHandle(hDevice);
        ::SetLastError(nError);
        return nullptr;
    }
    return std::make_unique<OverlappedDevice>(std::move(pClaim), hDevice, hDone, bPositioned,
                                              static_cast<ULONGLONG>(size.QuadPart), stallMs);
}

}  // namespace platform
