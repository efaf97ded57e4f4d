// Folders that installation makes.
#pragma once

#include <string>

namespace platform {

// Makes the folder at path and every missing folder above it; true when a folder is there
// afterwards (also when it was there before). New folders are for the server's user, and on
// POSIX its group may read them. False with the system's error as last error otherwise.
bool CreateFolderPath(const std::string& path);

}  // namespace platform
