// File descriptors in the POSIX layer (see Descriptor.h).
#include "platform/posix/Descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

// Wraps close, unlink and write so that errno stays meaningful to the caller, and gives a
// descriptor a single owner whose destructor closes it through CloseKeepingError.
void CloseKeepingError(int descriptor) noexcept {
    const int nError = errno;
    close(descriptor);
    errno = nError;
}

void UnlinkKeepingError(const char* path) noexcept {
    const int nError = errno;
    unlink(path);
    errno = nError;
}

bool WriteAll(int descriptor, const void* data, size_t length) noexcept {
    const char* pData = static_cast<const char*>(data);
    size_t nWritten = 0;
    while (nWritten < length) {
        const ssize_t nResult = write(descriptor, pData + nWritten, length - nWritten);
        if (nResult < 0 && errno == EINTR) {
            continue;
        }
        if (nResult < 0) {
            return false;
        }
        // Without this exit a write that keeps returning 0 would loop forever; errno is set here
        // because such a write reports no error itself.
        if (nResult == 0) {
            errno = ENOSPC;
            return false;
        }
        nWritten += static_cast<size_t>(nResult);
    }
    return true;
}

ScopedDescriptor::~ScopedDescriptor() {
    if (m_nDescriptor >= 0) {
        CloseKeepingError(m_nDescriptor);
    }
}

int ScopedDescriptor::Release() noexcept {
    const int nDescriptor = m_nDescriptor;
    m_nDescriptor = -1;
    return nDescriptor;
}

bool ScopedDescriptor::Close() noexcept {
    if (m_nDescriptor < 0) {
        errno = EBADF;
        return false;
    }
    // Release() empties the object before close() runs, so even after a failed close the
    // destructor does not close the same number again, which might by then belong to another open
    // file.
    return close(Release()) == 0;
}

}  // namespace platform
