/*
 * Makes and removes scratch folders, and reads, writes and lists files by path. Failures are not
 * thrown or reported here: a folder that cannot be made leaves an empty path, and an unreadable
 * file or folder gives an empty result. The job record check builds on the whole-file read and
 * looks only at the name, the file type and the last bytes.
 */
#include "tests/common/Files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace testsupport {

ScratchFolder::ScratchFolder(const std::string& prefix) {
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) {
        return;
    }
    // A random name, made exclusively: create_directory reports an existing one, which is
    // then passed over.
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int nTry = 0; nTry < 100; ++nTry) {
        // Sixteen hexadecimal digits and the terminating null fill the 17 characters exactly.
        char szName[17];
        std::snprintf(szName, sizeof szName, "%016llx", static_cast<unsigned long long>(random()));
        const std::filesystem::path candidate = temporary / (prefix + szName);
        // An existing folder gives false with no error set, so the loop draws another name; a real
        // error ends the attempts and leaves m_Path empty.
        if (std::filesystem::create_directory(candidate, error)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            // Appending an empty name adds the trailing separator that Path(name) relies on when
            // it joins by plain concatenation.
            m_Path = (candidate / "").string();
            return;
        }
        if (error) {
            return;
        }
    }
}

ScratchFolder::~ScratchFolder() {
    // An empty path means that no folder was made, so there is nothing to remove.
    if (!m_Path.empty()) {
        std::error_code error;
        std::filesystem::remove_all(m_Path, error);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line feed adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

bool IsFreeJobRecord(const std::string& folder, const std::string& name) {
    const std::string prefix = "ZepLPDServer.";
    const std::string suffix = ".job";
    const std::string done = "\ndone\n";
    // The length test keeps prefix and suffix from sharing the dot: "ZepLPDServer.job" has 16
    // characters, fewer than 13 + 4, and is refused although it matches both.
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    // Only a regular file is read: a FIFO named like a record would hold the read.
    std::error_code error;
    if (std::filesystem::symlink_status(folder + name, error).type() !=
        std::filesystem::file_type::regular) {
        return false;
    }
    const std::string text = ReadFile(folder + name);
    // The line feed in front of done makes it a whole line, so a last line such as "undone" does
    // not count.
    return text.size() >= done.size() &&
           text.compare(text.size() - done.size(), done.size(), done) == 0;
}

}  // namespace testsupport
