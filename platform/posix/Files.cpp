// Files on POSIX: descriptors opened without following a link at their path, written and read
// whole across interrupted calls. An append to something other than a regular file fails with
// EINVAL.
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/posix/Descriptor.h"

namespace platform {

namespace {

// Readable and writable by the server's user only.
constexpr mode_t kOwnerOnly = 0600;
// An appended file (the log) may also be read by the user's group (lp), as a log reader.
constexpr mode_t kGroupReadable = 0640;

class PosixFile : public File {
  public:
    explicit PosixFile(int fd) : m_File(fd) {}

    int Read(void* data, int length) override {
        if (!m_File.Valid()) {
            errno = EBADF;
            return -1;
        }
        for (;;) {
            const ssize_t nRead = read(m_File.Get(), data, static_cast<size_t>(length));
            if (nRead >= 0 || errno != EINTR) {
                return static_cast<int>(nRead);
            }
        }
    }

    bool Write(const void* data, size_t length) override {
        if (!m_File.Valid()) {
            errno = EBADF;
            return false;
        }
        return WriteAll(m_File.Get(), data, length);
    }

    bool Sync() override {
        if (!m_File.Valid()) {
            errno = EBADF;
            return false;
        }
        return fsync(m_File.Get()) == 0;
    }

    void StartSync() override {
        if (m_File.Valid()) {
            sync_file_range(m_File.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        }
    }

    bool Close() override { return m_File.Close(); }

  private:
    ScopedDescriptor m_File;
};

// The folder part of path, with its separator; "." for a path without one.
std::string FolderOf(const char* path) {
    const char* pSlash = std::strrchr(path, '/');
    return pSlash != nullptr ? std::string(path, static_cast<size_t>(pSlash - path) + 1)
                             : std::string(".");
}

}  // namespace

std::unique_ptr<File> FileSystem::CreateNew(const char* path) {
    const int nFd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
    if (nFd < 0) {
        return nullptr;
    }
    return std::make_unique<PosixFile>(nFd);
}

std::unique_ptr<File> FileSystem::OpenForReading(const char* path) {
    // O_NONBLOCK: something that is no file (a FIFO put at a spool file's name) does not hold
    // the open; a regular file's reads are the same with it.
    const int nFd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nFd < 0) {
        return nullptr;
    }
    return std::make_unique<PosixFile>(nFd);
}

std::unique_ptr<File> FileSystem::OpenOwn(const char* path) {
    // O_NONBLOCK keeps the open of a FIFO or a device from waiting; only a regular file is kept.
    ScopedDescriptor file(
        open(path, O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid()) {
        return nullptr;
    }
    struct stat status {};
    if (fstat(file.Get(), &status) != 0) {
        return nullptr;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        errno = S_ISREG(status.st_mode) ? EPERM : EINVAL;
        return nullptr;
    }
    return std::make_unique<PosixFile>(file.Release());
}

bool FileSystem::SyncFolder(const char* folder) {
    ScopedDescriptor descriptor(open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return descriptor.Valid() && fsync(descriptor.Get()) == 0 && descriptor.Close();
}

bool FileSystem::Rename(const char* from, const char* to, bool durable) {
    if (rename(from, to) != 0) {
        return false;
    }
    if (!durable) {
        return true;
    }
    // The new name is on the disk once its folder is.
    ScopedDescriptor folder(open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.Valid() && fsync(folder.Get()) == 0 && folder.Close();
}

bool FileSystem::Remove(const char* path) {
    return unlink(path) == 0;
}

bool FileSystem::ListFolder(const char* path, std::vector<std::string>& names) {
    names.clear();
    DIR* pFolder = opendir(path);
    if (pFolder == nullptr) {
        return false;
    }
    errno = 0;
    while (const dirent* pEntry = readdir(pFolder)) {
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0) {
            names.emplace_back(pEntry->d_name);
        }
    }
    const int nError = errno;
    closedir(pFolder);
    errno = nError;
    return nError == 0;
}

FileSystem& FileSystem::System() {
    static FileSystem files;
    return files;
}

bool IsFileExistsError(int code) {
    return code == EEXIST;
}

namespace {

// Opens the regular file at path for appends, creating it when missing, as AppendToFile says;
// status is the file's. The descriptor, or -1 with errno.
int OpenForAppending(const char* path, struct stat& status) {
    // O_NONBLOCK keeps the open of a FIFO or a device from waiting; a regular file, the only
    // kind written, ignores it. O_NOCTTY: a terminal at the path never becomes ours. The file
    // is created only when it is missing: an open with O_CREAT locks the folder for writing,
    // which the log's folder, also the spool folder, would feel at every line.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int descriptor = open(path, kFlags);
    if (descriptor < 0 && errno == ENOENT) {
        descriptor = open(path, kFlags | O_CREAT, kGroupReadable);
    }
    ScopedDescriptor file(descriptor);
    if (!file.Valid()) {
        return -1;
    }
    if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return file.Release();
}

// Holds the file of the last append open. The path is looked at with one lstat per append: the
// same device and inode mean the same file (an inode's number is not reused while it is open);
// anything else there, a link included, is opened afresh, which refuses what AppendToFile
// refuses. Only the choice of the file is made under the guard: the write is not, as the
// system keeps each append of a file opened for appends whole, and a file let go meanwhile is
// closed once its last writer is done with it.
class HeldAppendingFile : public AppendingFile {
  public:
    bool Append(const char* path, const void* data, size_t length) override {
        struct stat status {};
        const bool bFound = lstat(path, &status) == 0;
        std::shared_ptr<const Held> pHeld;
        {
            const std::lock_guard lock(m_Guard);
            if (!bFound || !m_pHeld || m_pHeld->path != path || m_pHeld->device != status.st_dev ||
                m_pHeld->inode != status.st_ino) {
                m_pHeld = Open(path);
            }
            pHeld = m_pHeld;
        }
        if (!pHeld) {
            return false;
        }
        if (WriteAll(pHeld->file.Get(), data, length)) {
            return true;
        }
        // The next append opens the path again rather than trust a file that failed.
        const int nError = errno;
        {
            const std::lock_guard lock(m_Guard);
            if (m_pHeld == pHeld) {
                m_pHeld.reset();
            }
        }
        errno = nError;
        return false;
    }

  private:
    struct Held {
        explicit Held(int descriptor) : file(descriptor) {}
        ScopedDescriptor file;
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
    };

    // The file at path opened for appends, or none with errno.
    static std::shared_ptr<const Held> Open(const char* path) {
        struct stat status {};
        const int descriptor = OpenForAppending(path, status);
        if (descriptor < 0) {
            return nullptr;
        }
        auto pOpened = std::make_shared<Held>(descriptor);
        pOpened->path = path;
        pOpened->device = status.st_dev;
        pOpened->inode = status.st_ino;
        return pOpened;
    }

    std::mutex m_Guard;  // guards m_pHeld
    std::shared_ptr<const Held> m_pHeld;
};

}  // namespace

bool AppendToFile(const char* path, const void* data, size_t length) {
    struct stat status {};
    ScopedDescriptor file(OpenForAppending(path, status));
    return file.Valid() && WriteAll(file.Get(), data, length) && file.Close();
}

std::unique_ptr<AppendingFile> AppendingFile::Create() {
    return std::make_unique<HeldAppendingFile>();
}

bool CanCreateFileIn(const char* folder) {
    // mkostemp creates the file exclusively, readable by the owner only, and follows no link.
    std::string path = std::string(folder) + ".write-test-XXXXXX";
    const ScopedDescriptor file(mkostemp(path.data(), O_CLOEXEC));
    if (!file.Valid()) {
        return false;
    }
    unlink(path.c_str());
    return true;
}

}  // namespace platform
