// Scratch folders and whole-file reads and writes for the tests and tools of every tier.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A folder of its own under the temporary directory (TMPDIR, else /tmp), removed with
// everything in it.
class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& prefix = "zeplpd-");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder's path ending in a separator; empty when it could not be made.
    const std::string& Path() const { return m_Path; }
    // A path in the folder.
    std::string Path(const std::string& name) const { return m_Path + name; }

  private:
    std::string m_Path;
};

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file's bytes, creating it when missing.
void WriteFile(const std::string& path, const std::string& contents);
// Whether anything is at path, a link that leads nowhere included.
bool FileExists(const std::string& path);
// The lines of a text, without their line feeds.
std::vector<std::string> SplitLines(const std::string& text);
// The names in a folder, without . and ..; empty when it cannot be read.
std::vector<std::string> ListFolder(const std::string& path);
// Whether name, in folder (which ends in a separator), is a job record that holds no job: the
// server keeps such a record, its last line "done", for its next job.
bool IsFreeJobRecord(const std::string& folder, const std::string& name);

}  // namespace testsupport
