// Folders on Win32: CreateDirectoryA for each missing folder of the path, with the default
// security of the folder above.
#include "platform/Folders.h"

#include <windows.h>

namespace platform {

namespace {

bool IsFolder(const std::string& path) {
    const DWORD nAttributes = GetFileAttributesA(path.c_str());
    return nAttributes != INVALID_FILE_ATTRIBUTES && (nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool CreateFolderPath(const std::string& path) {
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // Each folder from the top down; a drive ("C:"), or a folder that exists, is passed over.
    DWORD nError = ERROR_SUCCESS;
    for (size_t at = path.find_first_of("\\/", 1); at != std::string::npos;
         at = path.find_first_of("\\/", at + 1)) {
        const std::string folder = path.substr(0, at);
        if (!IsFolder(folder) && !CreateDirectoryA(folder.c_str(), nullptr)) {
            nError = GetLastError();
        }
    }
    if (!IsFolder(path) && !CreateDirectoryA(path.c_str(), nullptr)) {
        nError = GetLastError();
    }
    if (!IsFolder(path)) {
        SetLastError(nError != ERROR_SUCCESS ? nError : ERROR_DIRECTORY);
        return false;
    }
    return true;
}

}  // namespace platform
