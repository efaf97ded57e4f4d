// Output devices on POSIX: DOS device names mapped to paths, descriptors opened without
// waiting and locked with flock(), and writes that wait for a slow device in poll(), for at
// most the stall time, so that a stop wakes them. A FIFO without a reader, and a device that
// another process holds locked, are devices that cannot be opened: a device is held when another
// descriptor has an advisory lock (flock) on it, which the open takes itself. The null device
// is shared by all. A Windows printer
// ("printer:NAME") cannot be opened here: there is no spooler to take its documents.
#include "platform/Device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/AsciiCase.h"
#include "platform/Settings.h"
#include "platform/common/DeviceClaim.h"
#include "platform/common/PrinterName.h"
#include "platform/posix/Descriptor.h"
#include "platform/posix/DevicePath.h"
#include "platform/posix/LayerError.h"
#include "platform/posix/StopWait.h"

namespace platform {

namespace {

constexpr char kDosDevicesKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\DOS Devices";

// A numbered port name, prefix and a digit 1 to 9 ("LPT3"), as the path prefix followed by the
// number less one ("/dev/lp2"); empty when name is no such port.
std::string NumberedPort(const char* name, const char* prefix, const char* pathPrefix) {
    const size_t nPrefix = std::strlen(prefix);
    if (!StartsWithNoCase(name, prefix) || name[nPrefix] < '1' || name[nPrefix] > '9' ||
        name[nPrefix + 1] != '\0') {
        return std::string();
    }
    return pathPrefix + std::to_string(name[nPrefix] - '1');
}

std::string BuiltInDevicePath(const char* name) {
    if (EqualNoCase(name, "NUL")) {
        return "/dev/null";
    }
    if (EqualNoCase(name, "PRN")) {
        return "/dev/lp0";
    }
    const std::string parallel = NumberedPort(name, "LPT", "/dev/lp");
    return parallel.empty() ? NumberedPort(name, "COM", "/dev/ttyS") : parallel;
}

// The system's null device discards what it is given, so two writers cannot mix their jobs
// there: it is neither claimed nor locked, and any number of queues and servers print to it.
bool IsNullDevice(const struct stat& status) {
    struct stat null {};
    return S_ISCHR(status.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           status.st_rdev == null.st_rdev;
}

// How long a write waits before it offers the bytes again to a device whose write took
// nothing although it was ready.
constexpr uint32_t kRetryAfterNothingMs = 100;

// A device opened non-blocking: a write that the device cannot take now waits in poll(). Holds
// the device's claim and its advisory lock (if it has them) for as long as it is open.
class DescriptorDevice : public OutputDevice {
  public:
    DescriptorDevice(int descriptor, std::unique_ptr<DeviceClaim> pClaim, uint32_t stallMs)
        : m_nDescriptor(descriptor), m_pClaim(std::move(pClaim)), m_nStallMs(stallMs) {}
    // The close releases the lock before the claim lets another writer of this process in.
    ~DescriptorDevice() override { close(m_nDescriptor); }
    DescriptorDevice(const DescriptorDevice&) = delete;
    DescriptorDevice& operator=(const DescriptorDevice&) = delete;

    // Offers the rest of the bytes again whenever the device can take more, until it has taken
    // them all or has taken nothing for the stall time (errno EAGAIN then), or fails (errno
    // tells why; -1 when it took nothing).
    int Write(const unsigned char* data, int length) override {
        ThrowIfStopRequested();
        int nTaken = 0;
        // The clock is read only for a write that leaves bytes over, so that the common write,
        // which the device takes whole, costs the one system call. Before the first write the
        // time of the first refusal stands for the start: they are a system call apart.
        std::optional<std::chrono::steady_clock::time_point> lastTaken;
        while (nTaken < length) {
            const ssize_t n =
                write(m_nDescriptor, data + nTaken, static_cast<size_t>(length - nTaken));
            if (n > 0) {
                nTaken += static_cast<int>(n);
                if (nTaken < length) {
                    lastTaken = std::chrono::steady_clock::now();
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return nTaken > 0 ? nTaken : -1;
            }
            if (!lastTaken) {
                lastTaken = std::chrono::steady_clock::now();
            }
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - *lastTaken);
            if (waited.count() >= m_nStallMs) {
                errno = EAGAIN;
                return nTaken;
            }
            const auto nLeft = static_cast<uint32_t>(m_nStallMs - waited.count());
            if (n == 0) {
                // Ready, yet nothing taken: poll() would return at once.
                SleepMs(std::min(nLeft, kRetryAfterNothingMs));
            } else if (WaitForDescriptor(m_nDescriptor, POLLOUT, static_cast<int>(nLeft)) < 0) {
                return nTaken > 0 ? nTaken : -1;
            }
        }
        return nTaken;
    }

  private:
    const int m_nDescriptor;
    const std::unique_ptr<DeviceClaim> m_pClaim;
    const uint32_t m_nStallMs;
};

}  // namespace

std::string DevicePath(const char* name) {
    if (std::strchr(name, '/') != nullptr) {
        return name;
    }
    std::string path;
    if (SettingsGetString(kDosDevicesKey, name, path)) {
        return path;
    }
    path = BuiltInDevicePath(name);
    return path.empty() ? std::string(name) : path;
}

std::unique_ptr<OutputDevice> OpenOutputDevice(const char* name, uint32_t stallMs,
                                               const char* /*document*/) {
    if (PrinterName(name) != nullptr) {
        errno = kErrorNoPrinterSpooler;
        return nullptr;
    }
    const std::string path = DevicePath(name);
    ScopedDescriptor device(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!device.Valid()) {
        return nullptr;
    }
    // A regular file is written at its end, so that each job follows the one before.
    struct stat status {};
    if (fstat(device.Get(), &status) != 0 ||
        (S_ISREG(status.st_mode) && fcntl(device.Get(), F_SETFL, O_APPEND | O_NONBLOCK) != 0)) {
        return nullptr;
    }
    if (IsNullDevice(status)) {
        return std::make_unique<DescriptorDevice>(device.Release(), nullptr, stallMs);
    }
    // Every name of the device comes to the same file.
    auto pClaim = std::make_unique<DeviceClaim>(std::to_string(status.st_dev) + ":" +
                                                std::to_string(status.st_ino));
    if (flock(device.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            errno = EBUSY;
        }
        return nullptr;
    }
    return std::make_unique<DescriptorDevice>(device.Release(), std::move(pClaim), stallMs);
}

}  // namespace platform
