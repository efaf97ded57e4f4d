// Output devices on POSIX: DOS device names mapped to paths, descriptors opened without
// waiting, and writes that wait for a slow device in poll() so that a stop wakes them. A FIFO
// without a reader is a device that cannot be opened.
#include "platform/Device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/AsciiCase.h"
#include "platform/Settings.h"
#include "platform/posix/Descriptor.h"
#include "platform/posix/DevicePath.h"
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

// A device opened non-blocking: a write that the device cannot take now waits in poll().
class DescriptorDevice : public OutputDevice {
  public:
    explicit DescriptorDevice(int descriptor) : m_nDescriptor(descriptor) {}
    ~DescriptorDevice() override { close(m_nDescriptor); }
    DescriptorDevice(const DescriptorDevice&) = delete;
    DescriptorDevice& operator=(const DescriptorDevice&) = delete;

    // Takes every byte before it returns, as a blocking write to a printer port does: a device
    // that takes part of the bytes is offered the rest once it can take more. The count is short
    // only when the device fails; errno tells why.
    int Write(const unsigned char* data, int length) override {
        ThrowIfStopRequested();
        int nTaken = 0;
        while (nTaken < length) {
            const ssize_t n =
                write(m_nDescriptor, data + nTaken, static_cast<size_t>(length - nTaken));
            if (n >= 0) {
                nTaken += static_cast<int>(n);
                continue;
            }
            if (errno == EINTR) {
                continue;
            }
            if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
                WaitForDescriptor(m_nDescriptor, POLLOUT, -1) < 0) {
                return nTaken > 0 ? nTaken : -1;
            }
        }
        return nTaken;
    }

  private:
    const int m_nDescriptor;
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

std::unique_ptr<OutputDevice> OpenOutputDevice(const char* name) {
    const std::string path = DevicePath(name);
    const int nDevice = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nDevice < 0) {
        return nullptr;
    }
    // A regular file is written at its end, so that each job follows the one before.
    struct stat status {};
    if (fstat(nDevice, &status) != 0 ||
        (S_ISREG(status.st_mode) && fcntl(nDevice, F_SETFL, O_APPEND | O_NONBLOCK) != 0)) {
        CloseKeepingError(nDevice);
        return nullptr;
    }
    return std::make_unique<DescriptorDevice>(nDevice);
}

}  // namespace platform
