// File descriptors in the POSIX layer: one owner that closes it, writes that take every byte,
// and closes that keep the error the caller is about to report.
#pragma once

#include <cstddef>

namespace platform {

// Closes descriptor, leaving errno as it was: for the clean-up after a failure whose errno the
// caller reports.
void CloseKeepingError(int descriptor) noexcept;
// Removes the file at path, leaving errno as it was: for a file left half made by a failure.
void UnlinkKeepingError(const char* path) noexcept;

// Writes every byte, repeating after an interruption or a partial write. False, with errno,
// when a write fails; a write that takes nothing counts as a full device (ENOSPC).
bool WriteAll(int descriptor, const void* data, size_t length) noexcept;

// A descriptor closed when it goes out of scope (keeping errno); -1 for none.
class ScopedDescriptor {
  public:
    explicit ScopedDescriptor(int descriptor = -1) noexcept : m_nDescriptor(descriptor) {}
    ~ScopedDescriptor();
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;

    int Get() const noexcept { return m_nDescriptor; }
    bool Valid() const noexcept { return m_nDescriptor >= 0; }
    // Hands the descriptor to the caller, who closes it.
    int Release() noexcept;
    // Closes it now; false, with errno, when the close fails or there was none.
    bool Close() noexcept;

  private:
    int m_nDescriptor;
};

}  // namespace platform
