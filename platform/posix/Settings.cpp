// The settings store on POSIX: one file in the text format of a registry export, named by
// ZEPLPD_REGISTRY or else /etc/ZepLPDServer/registry.reg.
//
// Readers share one parsed copy of the file, checked with one stat per call and parsed again
// only when the file changed. A write that would change nothing in that copy touches no file.
// Other writers take an exclusive lock on the sibling "<path>.lock", read the file afresh under
// it, edit it, and rename a complete new copy over it, so that readers see the old file or the
// new one and no writer loses what another one added; the lock file is deleted before the lock
// is let go, so that none stays beside the settings file. A file that cannot be read whole is
// never written (see SettingsProblem). Called from every thread.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Settings.h"
#include "platform/System.h"
#include "platform/common/RegistryFile.h"
#include "platform/posix/Descriptor.h"

namespace platform {

namespace {

constexpr const char* kDefaultPath = "/etc/ZepLPDServer/registry.reg";
constexpr mode_t kNewFileMode = 0644;
// File times come from a coarse clock (a tick of some milliseconds, whole seconds on some
// file systems), so a file changed again within the same tick keeps its time; with the same
// size and a reused inode it would look unchanged. A copy read this soon after the file's
// last change is therefore read again on the next call.
constexpr time_t kRacySeconds = 2;

std::string RegistryPath() {
    const char* pszPath = std::getenv("ZEPLPD_REGISTRY");
    return pszPath && *pszPath ? pszPath : kDefaultPath;
}

// What identifies one version of the file.
struct Stamp {
    bool bExists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};

Stamp StampOf(const struct stat& status) {
    return Stamp{true, status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

bool operator==(const Stamp& left, const Stamp& right) {
    return left.bExists == right.bExists && left.device == right.device &&
           left.inode == right.inode && left.size == right.size &&
           left.modified.tv_sec == right.modified.tv_sec &&
           left.modified.tv_nsec == right.modified.tv_nsec;
}

// The file's bytes, its stamp and its permissions. A missing file reads as no bytes; false
// (with errno) when the file exists but cannot be read.
bool ReadRegistry(const std::string& path, std::string& bytes, Stamp& stamp, mode_t& mode) {
    bytes.clear();
    stamp = Stamp{};
    mode = kNewFileMode;
    ScopedDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        return errno == ENOENT;
    }
    struct stat status;
    if (fstat(file.Get(), &status) != 0) {
        return false;
    }
    stamp = StampOf(status);
    mode = status.st_mode & 07777;
    char buffer[16384];
    for (;;) {
        const ssize_t nRead = read(file.Get(), buffer, sizeof buffer);
        if (nRead == 0) {
            return true;
        }
        if (nRead < 0 && errno != EINTR) {
            return false;
        }
        if (nRead > 0) {
            bytes.append(buffer, static_cast<size_t>(nRead));
        }
    }
}

std::string DirectoryOf(const std::string& path) {
    const size_t nSlash = path.rfind('/');
    return nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : path.substr(0, nSlash);
}

// Writes bytes to a sibling of path, flushes it to the disk and renames it over path. On
// failure (with errno) the sibling is removed and path is unchanged.
bool ReplaceFile(const std::string& path, const std::string& bytes, mode_t mode) {
    const std::string temporary = path + ".tmp";
    // A sibling left by a writer that died is stale: the caller holds the lock.
    unlink(temporary.c_str());
    ScopedDescriptor file(
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode));
    if (file.Get() < 0) {
        return false;
    }
    const bool bWritten =
        fchmod(file.Get(), mode) == 0 && WriteAll(file.Get(), bytes.data(), bytes.size()) &&
        fsync(file.Get()) == 0 && file.Close() && rename(temporary.c_str(), path.c_str()) == 0;
    if (!bWritten) {
        UnlinkKeepingError(temporary.c_str());
        return false;
    }
    // Make the rename itself durable; the new file is in place whatever this gives.
    ScopedDescriptor directory(open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0) {
        fsync(directory.Get());
    }
    return true;
}

// What kept the read of the file at path from being whole, for SettingsProblem; empty when
// nothing did. nError is the read's error when it failed.
std::string ReadProblem(const std::string& path, bool bRead, int nError, const RegistryFile& file) {
    if (!bRead) {
        std::string text;
        if (!SystemErrorText(nError, text)) {
            return path + ": error " + std::to_string(nError);
        }
        return path + ": " + text.substr(0, text.find_last_not_of("\r\n") + 1);
    }
    if (const size_t nLine = file.UndecodableLine()) {
        return path + ": line " + std::to_string(nLine) +
               (file.IsUtf16() ? " is not UTF-16LE text"
                               : " is not UTF-8 text, and the file does not start with the "
                                 "UTF-16LE byte-order mark");
    }
    const std::vector<size_t>& lines = file.UnusableLines();
    if (lines.empty()) {
        return std::string();
    }
    if (lines.size() == 1) {
        return path + ": line " + std::to_string(lines[0]) + " is not a key, a value or a comment";
    }
    return path + ": " + std::to_string(lines.size()) +
           " lines are not a key, a value or a comment, the first is line " +
           std::to_string(lines[0]);
}

// The parsed copy that readers share; writers do not touch it (a reader sees their new file
// by its stamp). No other lock is taken while its mutex is held.
struct Cache {
    std::mutex mutex;  // guards the members below
    std::string path;
    Stamp stamp;
    bool bTrusted = false;  // stamp and file may be compared with the next stat
    RegistryFile file;
    std::string problem;  // what kept this copy's read from being whole
};

Cache g_Cache;

// The settings of the file at path, whose stamp was current; the caller holds g_Cache.mutex.
const RegistryFile& CurrentFile(const std::string& path, const Stamp& current) {
    if (g_Cache.bTrusted && g_Cache.path == path && g_Cache.stamp == current) {
        return g_Cache.file;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::string bytes;
    Stamp stamp;
    mode_t mode = 0;
    // A file that cannot be read is an empty registry until it can.
    const bool bRead = ReadRegistry(path, bytes, stamp, mode);
    const int nError = errno;
    g_Cache.path = path;
    g_Cache.stamp = stamp;
    g_Cache.bTrusted =
        bRead && (!stamp.bExists || now.tv_sec - stamp.modified.tv_sec > kRacySeconds);
    g_Cache.file = bRead ? RegistryFile(bytes) : RegistryFile();
    g_Cache.problem = ReadProblem(path, bRead, nError, g_Cache.file);
    return g_Cache.file;
}

// The settings as they are at its creation, under g_Cache.mutex while it lives. The file is
// looked at before the lock is taken, so that readers never wait for one another's stat; a
// copy of another stamp (older, or newer by a reader that came later) is read again.
class CurrentSettings {
  public:
    CurrentSettings() : m_Path(RegistryPath()), m_Stamp(StampAt(m_Path)), m_Lock(g_Cache.mutex) {}

    const RegistryFile& File() const { return CurrentFile(m_Path, m_Stamp); }

  private:
    static Stamp StampAt(const std::string& path) {
        struct stat status;
        return stat(path.c_str(), &status) == 0 ? StampOf(status) : Stamp{};
    }

    const std::string m_Path;
    const Stamp m_Stamp;
    const std::lock_guard<std::mutex> m_Lock;
};

// The writers' lock: an exclusive lock on the file at its path. The holder deletes the file
// before it closes it, so a writer that got the lock of a file that is no longer at the path
// (deleted by the writer before it) opens the path again.
class WriterLock {
  public:
    explicit WriterLock(std::string path) : m_Path(std::move(path)) {}
    ~WriterLock() {
        if (m_nDescriptor >= 0) {
            unlink(m_Path.c_str());
            close(m_nDescriptor);
        }
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // Waits for the lock; false with errno when it cannot be had.
    bool Acquire() {
        for (;;) {
            ScopedDescriptor lock(open(m_Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode));
            if (lock.Get() < 0 || !LockExclusive(lock.Get())) {
                return false;
            }
            struct stat locked;
            struct stat current;
            if (fstat(lock.Get(), &locked) != 0) {
                return false;
            }
            if (stat(m_Path.c_str(), &current) == 0 && current.st_dev == locked.st_dev &&
                current.st_ino == locked.st_ino) {
                m_nDescriptor = lock.Release();
                return true;
            }
        }
    }

  private:
    static bool LockExclusive(int nDescriptor) {
        while (flock(nDescriptor, LOCK_EX) != 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    std::string m_Path;
    int m_nDescriptor = -1;  // the lock file, locked, or -1
};

// Edits a file that can be read whole; any other is refused (Rejected): what it says is not
// known, and a rewrite in an encoding that it is not in would garble it further.
template <typename Edit>
RegistryFile::EditResult EditIfWhole(RegistryFile& file, Edit& edit) {
    return file.IsWhole() ? edit(file) : RegistryFile::EditResult::Rejected;
}

// The result of a write that stores nothing: true when there was nothing to change, false
// (EINVAL) when the edit was refused.
bool Unwritten(RegistryFile::EditResult result) {
    if (result == RegistryFile::EditResult::Rejected) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Applies edit to the file under the writers' lock and stores the result when it changed. The
// file is looked at first without the lock, which a write that changes nothing or is refused
// does not need; a file that cannot be read at all is left to the locked read, which reports
// its error.
template <typename Edit>
bool Rewrite(Edit edit) {
    const std::string path = RegistryPath();
    std::string bytes;
    Stamp stamp;
    mode_t mode = 0;
    if (ReadRegistry(path, bytes, stamp, mode)) {
        RegistryFile preview(bytes);
        const RegistryFile::EditResult result = EditIfWhole(preview, edit);
        if (result != RegistryFile::EditResult::Changed) {
            return Unwritten(result);
        }
    }
    WriterLock lock(path + ".lock");
    if (!lock.Acquire()) {
        return false;
    }
    // A file that exists but cannot be read is never replaced: its settings would be lost.
    if (!ReadRegistry(path, bytes, stamp, mode)) {
        return false;
    }
    RegistryFile file(bytes);
    const RegistryFile::EditResult result = EditIfWhole(file, edit);
    if (result != RegistryFile::EditResult::Changed) {
        return Unwritten(result);
    }
    return ReplaceFile(path, file.Serialize(), mode);
}

std::string_view View(const char* pszText) {
    return pszText ? pszText : "";
}

}  // namespace

bool SettingsKeyExists(const char* key) {
    const CurrentSettings settings;
    return settings.File().KeyExists(View(key));
}

bool SettingsCreateKey(const char* key) {
    {
        // Asked for every log line while the key is missing: a file known to be broken is
        // refused here, without a read or the writers' lock.
        const CurrentSettings settings;
        if (settings.File().KeyExists(View(key))) {
            return true;
        }
        if (!g_Cache.problem.empty()) {
            errno = EINVAL;
            return false;
        }
    }
    return Rewrite([key](RegistryFile& file) { return file.CreateKey(View(key)); });
}

bool SettingsValueNames(const char* key, std::vector<std::string>& names) {
    const CurrentSettings settings;
    return settings.File().ValueNames(View(key), names);
}

bool SettingsGetString(const char* key, const char* name, std::string& value) {
    const CurrentSettings settings;
    const RegistryFile::Value* pValue = settings.File().FindValue(View(key), View(name));
    if (!pValue || (pValue->type != RegistryFile::ValueType::String &&
                    pValue->type != RegistryFile::ValueType::ExpandString)) {
        return false;
    }
    value = pValue->text;
    return true;
}

bool SettingsGetDword(const char* key, const char* name, uint32_t& value) {
    const CurrentSettings settings;
    const RegistryFile::Value* pValue = settings.File().FindValue(View(key), View(name));
    if (!pValue || pValue->type != RegistryFile::ValueType::Dword) {
        return false;
    }
    value = pValue->dword;
    return true;
}

SettingsType SettingsGetType(const char* key, const char* name) {
    const CurrentSettings settings;
    const RegistryFile::Value* pValue = settings.File().FindValue(View(key), View(name));
    if (!pValue) {
        return SettingsType::Missing;
    }
    switch (pValue->type) {
        case RegistryFile::ValueType::String:
        case RegistryFile::ValueType::ExpandString:
            return SettingsType::String;
        case RegistryFile::ValueType::Dword:
            return SettingsType::Dword;
        case RegistryFile::ValueType::Other:
            break;
    }
    return SettingsType::Other;
}

bool SettingsSetString(const char* key, const char* name, const std::string& value,
                       bool bExpandable) {
    return Rewrite([&](RegistryFile& file) {
        return file.SetString(View(key), View(name), value, bExpandable);
    });
}

bool SettingsSetDword(const char* key, const char* name, uint32_t value) {
    return Rewrite([&](RegistryFile& file) { return file.SetDword(View(key), View(name), value); });
}

bool SettingsProblem(std::string& text) {
    const CurrentSettings settings;
    settings.File();
    if (g_Cache.problem.empty()) {
        return false;
    }
    text = g_Cache.problem;
    return true;
}

}  // namespace platform

namespace platform {

std::string SettingsLocation() {
    return RegistryPath();
}

}  // namespace platform
