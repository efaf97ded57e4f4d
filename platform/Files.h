// The files of the spool folder and the log. Spool files go through FileSystem, so that tests
// hand in a fake one that fails on demand; System() is the real one.
//
// Every call that fails leaves the system's error as the calling thread's last error
// (LastError, and so LPDErrorText), and says in its result that it failed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// An open file, used by one thread at a time. Destroying it closes it; a failure of that close
// is not reported (call Close first to learn of it).
class File {
  public:
    virtual ~File() = default;
    // Reads up to length bytes from the current position: the number read, 0 at the end of the
    // file, or -1 on failure.
    virtual int Read(void* data, int length) = 0;
    // Writes all length bytes at the current position; false when not all of them were written.
    virtual bool Write(const void* data, size_t length) = 0;
    // Returns once everything written so far is on the disk; false on failure.
    virtual bool Sync() = 0;
    // Starts writing what was written so far to the disk and returns without waiting for it,
    // so that a later Sync has less to wait for. Only a hint: a write that fails shows at the
    // Sync. Where the system has no such call it does nothing.
    virtual void StartSync() {}
    // Closes the file; false when the system reports a failure (data may be lost). Calls after
    // it fail.
    virtual bool Close() = 0;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Creates a new file for writing, readable and writable by the server's user only. Null when
    // anything (a file, a folder, a link) is at the path already, or on any other failure;
    // IsFileExistsError(LastError()) tells the first case from the others. An existing file is
    // never opened, written or emptied, and no link is followed.
    virtual std::unique_ptr<File> CreateNew(const char* path);
    // Opens an existing file for reading; others may read it at the same time. A link at the
    // path is not followed, and the open does not wait (for a FIFO's writer, say). Null on
    // failure.
    virtual std::unique_ptr<File> OpenForReading(const char* path);
    // Opens an existing regular file of the server's own user (the owner is not checked where
    // files have no such owner) for reading and for writes at its end. Nothing that can block
    // is opened (a FIFO, a device) and no link is followed; null for anything else at the path,
    // a file of another user included, or on failure.
    virtual std::unique_ptr<File> OpenOwn(const char* path);
    // Returns once the folder's entries (files created, renamed or removed in it) are on the
    // disk; false on failure. folder ends in a separator.
    virtual bool SyncFolder(const char* folder);
    // Gives the file at from the name to, replacing a file at to in one step: whoever opens to
    // finds the old file or the new one, never none. With durable, returns only once the new
    // name is on the disk. False on failure; then both names are as they were.
    virtual bool Rename(const char* from, const char* to, bool durable);
    // Removes the file at path (a link itself, never what it points to); false on failure.
    virtual bool Remove(const char* path);
    // The names of the folder's entries, without "." and "..", in no particular order; false
    // when the folder cannot be read.
    virtual bool ListFolder(const char* path, std::vector<std::string>& names);

    // The system's files.
    static FileSystem& System();
};

// True when code, a last error left by CreateNew, says that something is at the path already.
bool IsFileExistsError(int code);

// Appends data to the regular file at path in one write, creating it when missing (on POSIX
// with mode 0640 less the umask: the owner's group may read it). Nothing at the path is
// followed or waited for: a symbolic link, a FIFO, a device, a socket or a folder there is not
// written, and the open never blocks (a FIFO without a reader, a device that would wait). False
// when no regular file can be opened or the write fails, with the system's error as last error.
bool AppendToFile(const char* path, const void* data, size_t length);

// Appends to the file at a path as AppendToFile does, for a caller that appends often to the same
// path (the log). Where the system lets an open file be moved or deleted, the file stays open
// between appends, and each append first looks whether the path still names that file: a file
// moved away (a log rotated by a rename), deleted or replaced is let go and the path opened
// afresh, so that every append reaches the file at the path at that moment, at once. Threads may
// append at the same time: each append lands whole.
class AppendingFile {
  public:
    virtual ~AppendingFile() = default;
    // As AppendToFile(path, data, length).
    virtual bool Append(const char* path, const void* data, size_t length) = 0;

    static std::unique_ptr<AppendingFile> Create();
};

// True when a new file can be made in folder (a path ending in a separator): one is made there
// and removed again. Otherwise false, with the system's error as last error (a missing folder,
// a path through a file, no permission, a read-only file system).
bool CanCreateFileIn(const char* folder);

}  // namespace platform
