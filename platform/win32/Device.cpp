// Output devices on Win32: the device name goes to CreateFileA unchanged (LPT1, COM1, PRN, a
// file). The device is opened for overlapped writes, so that a write that the device does not
// take can be cancelled when the thread is told to stop; a blocking write could not be woken.
#include "platform/Device.h"

#include <windows.h>

#include "platform/Thread.h"
#include "platform/win32/StopWait.h"

namespace platform {

namespace {

// How long one write may wait while the device takes nothing.
constexpr DWORD kNoProgressMs = INFINITE;

class OverlappedDevice : public OutputDevice {
  public:
    // hDevice is open for overlapped writes; a regular file is written from offset on.
    OverlappedDevice(HANDLE hDevice, HANDLE hDone, bool bPositioned, ULONGLONG offset)
        : m_hDevice(hDevice), m_hDone(hDone), m_bPositioned(bPositioned), m_nOffset(offset) {}
    ~OverlappedDevice() override {
        CloseHandle(m_hDevice);
        CloseHandle(m_hDone);
    }
    OverlappedDevice(const OverlappedDevice&) = delete;
    OverlappedDevice& operator=(const OverlappedDevice&) = delete;

    // Offers the rest of the bytes again as long as the device takes some; the count is short
    // only when the device fails or takes nothing for kNoProgressMs, and the last error tells
    // why.
    int Write(const unsigned char* data, int length) override {
        ThrowIfStopRequested();
        int nTaken = 0;
        while (nTaken < length) {
            const int nWritten = WriteOnce(data + nTaken, static_cast<DWORD>(length - nTaken));
            if (nWritten <= 0) {
                return nTaken > 0 ? nTaken : -1;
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
            nWaited = WaitUnlessStopped(m_hDone, kNoProgressMs);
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

    const HANDLE m_hDevice;
    const HANDLE m_hDone;  // manual-reset event of the write in progress
    const bool m_bPositioned;
    ULONGLONG m_nOffset;
};

}  // namespace

// No sharing: a device that another process holds cannot be opened, and one this server holds
// is refused to a second writer. OPEN_EXISTING: nothing is created or truncated.
std::unique_ptr<OutputDevice> OpenOutputDevice(const char* name) {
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
    return std::make_unique<OverlappedDevice>(hDevice, hDone, bPositioned,
                                              static_cast<ULONGLONG>(size.QuadPart));
}

}  // namespace platform
