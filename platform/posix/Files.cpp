// Files that are created or appended to without following a link at their path.
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
        const int nError = errno;
        close(nFile);
        unlink(path);
        errno = nError;
    }
    return pFile;
}

bool AppendToFile(const char* path, const void* data, size_t length) {
    // O_NONBLOCK keeps the open of a FIFO or a device from waiting; a regular file, the only
    // kind written, ignores it. O_NOCTTY: a terminal at the path never becomes ours.
    const int nFile =
        open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
             kOwnerOnly);
    if (nFile < 0) {
        return false;
    }
    struct stat status {};
    if (fstat(nFile, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(nFile);
        errno = EINVAL;
        return false;
    }
    const char* pData = static_cast<const char*>(data);
    size_t nWritten = 0;
    while (nWritten < length) {
        const ssize_t nResult = write(nFile, pData + nWritten, length - nWritten);
        if (nResult < 0 && errno == EINTR) {
            continue;
        }
        if (nResult <= 0) {
            const int nError = errno;
            close(nFile);
            errno = nError;
            return false;
        }
        nWritten += static_cast<size_t>(nResult);
    }
    return close(nFile) == 0;
}

}  // namespace platform
