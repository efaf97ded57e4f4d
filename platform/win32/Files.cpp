// Spool and log files on Win32, created and appended to with CreateFileA.
#include "platform/Files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

namespace {

// A handle refers to a regular file and not to a link to something else.
bool IsPlainFile(HANDLE hFile) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(hFile) != FILE_TYPE_DISK || !GetFileInformationByHandle(hFile, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

void CloseKeepingError(HANDLE hFile) {
    const DWORD nError = GetLastError();
    CloseHandle(hFile);
    ::SetLastError(nError);
}

}  // namespace

// CREATE_NEW fails on anything at the path, a link included. Others may read the file while it
// is written, but not write or delete it. A name that Windows takes for a device whatever its
// folder and extension ("COM1.0123", "NUL.7") opens that device: it is refused.
std::FILE* CreateNewFile(const char* path) {
    const HANDLE hFile = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    if (GetFileType(hFile) != FILE_TYPE_DISK) {
        CloseHandle(hFile);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const int nDescriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(hFile), _O_WRONLY | _O_BINARY);
    if (nDescriptor < 0) {
        CloseKeepingError(hFile);
        DeleteFileA(path);
        return nullptr;
    }
    std::FILE* pFile = _fdopen(nDescriptor, "wb");
    if (pFile == nullptr) {
        const DWORD nError = GetLastError();
        _close(nDescriptor);
        DeleteFileA(path);
        ::SetLastError(nError);
    }
    return pFile;
}

// Shared for reading, writing and deleting, so that the file can be read, moved or deleted
// while the server runs; a link at the path is opened as itself and refused.
bool AppendToFile(const char* path, const void* data, size_t length) {
    const HANDLE hFile = CreateFileA(
        path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (!IsPlainFile(hFile)) {
        CloseKeepingError(hFile);
        return false;
    }
    const char* pData = static_cast<const char*>(data);
    size_t nDone = 0;
    while (nDone < length) {
        DWORD nWritten = 0;
        const DWORD nChunk =
            static_cast<DWORD>(length - nDone > MAXDWORD ? MAXDWORD : length - nDone);
        if (!WriteFile(hFile, pData + nDone, nChunk, &nWritten, nullptr) || nWritten == 0) {
            CloseKeepingError(hFile);
            return false;
        }
        nDone += nWritten;
    }
    return CloseHandle(hFile) != 0;
}

// GetTempFileNameA makes a file of a name of its own in the folder; it is deleted at once.
bool CanCreateFileIn(const char* folder) {
    char szPath[MAX_PATH];
    if (GetTempFileNameA(folder, "zep", 0, szPath) == 0) {
        return false;
    }
    DeleteFileA(szPath);
    return true;
}

}  // namespace platform
