// File operations that the standard library cannot express safely.
#pragma once

#include <cstddef>
#include <cstdio>

namespace platform {

// Creates a new file for writing, readable and writable by the server's user only. Fails (with
// the system's error as last error) when anything, a file or a link, is at the path already:
// an existing file is never opened, written or emptied, and no link is followed.
std::FILE* CreateNewFile(const char* path);

// Appends data to the regular file at path in one write, creating it when missing. Nothing at
// the path is followed or waited for: a symbolic link, a FIFO, a device, a socket or a folder
// there is not written, and the open never blocks (a FIFO without a reader, a device that
// would wait). False when no regular file can be opened or the write fails, with the system's
// error as last error (on POSIX EINVAL for something other than a regular file at the path).
// On Win32: CreateFileA with FILE_APPEND_DATA, OPEN_ALWAYS and FILE_FLAG_OPEN_REPARSE_POINT;
// only a handle whose GetFileType is FILE_TYPE_DISK and that is no folder is written.
bool AppendToFile(const char* path, const void* data, size_t length);

// True when a new file can be made in folder (a path ending in a separator): one is made there
// and removed again. Otherwise false, with the system's error as last error (a missing folder,
// a path through a file, no permission, a read-only file system). On Win32: GetTempFileNameA
// in the folder, then DeleteFileA of the file it made.
bool CanCreateFileIn(const char* folder);

}  // namespace platform
