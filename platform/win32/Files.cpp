// Spool and log files on Win32, on CreateFileA and its companions. An append opens with
// FILE_APPEND_DATA, OPEN_ALWAYS and FILE_FLAG_OPEN_REPARSE_POINT and writes only a handle whose
// GetFileType is FILE_TYPE_DISK and that is no folder; CanCreateFileIn makes a file with
// GetTempFileNameA in the folder and deletes it with DeleteFileA.
#include "platform/Files.h"

#include <windows.h>

#include "platform/Thread.h"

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

class Win32File : public File {
  public:
    explicit Win32File(HANDLE hFile) : m_hFile(hFile) {}
    ~Win32File() override {
        if (m_hFile != INVALID_HANDLE_VALUE) {
            CloseHandle(m_hFile);
        }
    }
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    int Read(void* data, int length) override {
        DWORD nRead = 0;
        if (m_hFile == INVALID_HANDLE_VALUE) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return -1;
        }
        if (!ReadFile(m_hFile, data, static_cast<DWORD>(length), &nRead, nullptr)) {
            return -1;
        }
        return static_cast<int>(nRead);
    }

    bool Write(const void* data, size_t length) override {
        if (m_hFile == INVALID_HANDLE_VALUE) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        const char* pData = static_cast<const char*>(data);
        size_t nDone = 0;
        while (nDone < length) {
            DWORD nWritten = 0;
            const DWORD nChunk =
                static_cast<DWORD>(length - nDone > MAXDWORD ? MAXDWORD : length - nDone);
            if (!WriteFile(m_hFile, pData + nDone, nChunk, &nWritten, nullptr)) {
                return false;
            }
            if (nWritten == 0) {
                ::SetLastError(ERROR_DISK_FULL);
                return false;
            }
            nDone += nWritten;
        }
        return true;
    }

    bool Sync() override {
        if (m_hFile == INVALID_HANDLE_VALUE) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        return FlushFileBuffers(m_hFile) != 0;
    }

    bool Close() override {
        if (m_hFile == INVALID_HANDLE_VALUE) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        const HANDLE hFile = m_hFile;
        m_hFile = INVALID_HANDLE_VALUE;
        return CloseHandle(hFile) != 0;
    }

  private:
    HANDLE m_hFile;
};

// An existing plain file with the access given, shared for reading; a link at the path is
// opened as itself and refused.
std::unique_ptr<File> OpenExisting(const char* path, DWORD dwAccess) {
    const HANDLE hFile = CreateFileA(path, dwAccess, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    if (!IsPlainFile(hFile)) {
        CloseKeepingError(hFile);
        return nullptr;
    }
    return std::make_unique<Win32File>(hFile);
}

}  // namespace

// CREATE_NEW fails on anything at the path, a link included. Others may read the file while it
// is written, but not write or delete it. A name that Windows takes for a device whatever its
// folder and extension ("COM1.0123", "NUL.7") opens that device: it is refused.
std::unique_ptr<File> FileSystem::CreateNew(const char* path) {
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
    return std::make_unique<Win32File>(hFile);
}

// Shared for reading, as a data file is.
std::unique_ptr<File> FileSystem::OpenForReading(const char* path) {
    return OpenExisting(path, GENERIC_READ);
}

// Writes go to the end of the file (FILE_APPEND_DATA without FILE_WRITE_DATA). Files have no
// owner here that the server could tell from another user's.
std::unique_ptr<File> FileSystem::OpenOwn(const char* path) {
    return OpenExisting(path, GENERIC_READ | FILE_APPEND_DATA);
}

// NTFS journals a folder's entries with the files' own metadata, which FlushFileBuffers of each
// file writes; Windows has no call that flushes a folder without administrator rights.
bool FileSystem::SyncFolder(const char* /*folder*/) {
    return true;
}

bool FileSystem::Rename(const char* from, const char* to, bool durable) {
    const DWORD dwFlags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    return MoveFileExA(from, to, dwFlags) != 0;
}

bool FileSystem::Remove(const char* path) {
    return DeleteFileA(path) != 0;
}

bool FileSystem::ListFolder(const char* path, std::vector<std::string>& names) {
    names.clear();
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') {
        pattern += '\\';
    }
    pattern += '*';
    WIN32_FIND_DATAA entry{};
    const HANDLE hFind = FindFirstFileA(pattern.c_str(), &entry);
    if (hFind == INVALID_HANDLE_VALUE) {
        return false;
    }
    do {
        const std::string name = entry.cFileName;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    } while (FindNextFileA(hFind, &entry));
    const DWORD nError = GetLastError();
    FindClose(hFind);
    ::SetLastError(nError);
    return nError == ERROR_NO_MORE_FILES;
}

FileSystem& FileSystem::System() {
    static FileSystem files;
    return files;
}

bool IsFileExistsError(int code) {
    const DWORD nCode = static_cast<DWORD>(code);
    return nCode == ERROR_FILE_EXISTS || nCode == ERROR_ALREADY_EXISTS;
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
    Win32File file(hFile);
    return file.Write(data, length) && file.Close();
}

namespace {

// Opens the file afresh for each append: the open shares it for deletion, so that it can be
// moved between appends all the same. The appends of several threads are made one at a time:
// appends through handles of their own are not kept whole everywhere (under Wine one thread's
// line may overwrite another's).
class ReopenedAppendingFile : public AppendingFile {
  public:
    bool Append(const char* path, const void* data, size_t length) override {
        MutexLock lock(m_Appending);
        return AppendToFile(path, data, length);
    }

  private:
    LeafMutex m_Appending;
};

}  // namespace

std::unique_ptr<AppendingFile> AppendingFile::Create() {
    return std::make_unique<ReopenedAppendingFile>();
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
