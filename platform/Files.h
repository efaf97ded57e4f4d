// File operations that the standard library cannot express safely.
#pragma once

#include <cstddef>
#include <cstdio>

namespace platform {

// Creates a new file for writing, readable and writable by the server's user only. Fails (with
// the system's error as last error) when anything, a file or a link, is at the path already:
// an existing file is never opened, written or emptied, and no link is followed.
std::FILE* CreateNewFile(const char* path);

// Appends data to the file at path in one write, creating it when missing, without following a
// symbolic link at that path. False when it cannot be opened or written.
bool AppendToFile(const char* path, const void* data, size_t length);

}  // namespace platform
