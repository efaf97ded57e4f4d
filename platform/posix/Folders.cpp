// Folders on POSIX: mkdir for each missing folder of the path, mode 0750.
#include "platform/Folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

namespace {

constexpr mode_t kFolderMode = 0750;

bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool CreateFolderPath(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // Each folder from the top down; one that exists already is passed over.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string folder = path.substr(0, at);
        if (mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            return false;
        }
    }
    if (mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        return false;
    }
    if (!IsFolder(path)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

}  // namespace platform
