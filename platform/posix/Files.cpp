// Files that are created or appended to without following a link at their path.
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix/Descriptor.h"

namespace platform {

namespace {

// Readable and writable by the server's user only.
constexpr mode_t kOwnerOnly = 0600;

}  // namespace

std::FILE* CreateNewFile(const char* path) {
    const int nFile = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
    if (nFile < 0) {
        return nullptr;
    }
    std::FILE* pFile = fdopen(nFile, "wb");
    if (pFile == nullptr) {
        CloseKeepingError(nFile);
        UnlinkKeepingError(path);
    }
    return pFile;
}

bool AppendToFile(const char* path, const void* data, size_t length) {
    // O_NONBLOCK keeps the open of a FIFO or a device from waiting; a regular file, the only
    // kind written, ignores it. O_NOCTTY: a terminal at the path never becomes ours.
    ScopedDescriptor file(
        open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
             kOwnerOnly));
    if (!file.Valid()) {
        return false;
    }
    struct stat status {};
    if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return false;
    }
    return WriteAll(file.Get(), data, length) && file.Close();
}

bool CanCreateFileIn(const char* folder) {
    // mkostemp creates the file exclusively, readable by the owner only, and follows no link.
    std::string path = std::string(folder) + ".write-test-XXXXXX";
    const ScopedDescriptor file(mkostemp(path.data(), O_CLOEXEC));
    if (!file.Valid()) {
        return false;
    }
    unlink(path.c_str());
    return true;
}

}  // namespace platform
