// What the micro-benchmarks share: a scratch folder of their own that is the spool directory,
// named by a settings file of its own, as the server sees them at run time. One for the whole
// run, made before any benchmark thread reads the settings.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace micro {

class SpoolFolder {
  public:
    SpoolFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zeplpd-micro-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("micro_bench: mkdtemp");
            std::exit(1);
        }
        m_Path = pattern + "/";
        const std::string registry = m_Path + "registry.reg";
        std::ofstream(registry, std::ios::binary)
            << "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\r\n"
               "\"Directory\"=\""
            << m_Path << "\"\r\n";
        // An old file: the store trusts its copy of a file changed more than a moment ago.
        std::filesystem::last_write_time(
            registry, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
        setenv("ZEPLPD_REGISTRY", registry.c_str(), 1);
    }
    ~SpoolFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_Path, error);
    }
    SpoolFolder(const SpoolFolder&) = delete;
    SpoolFolder& operator=(const SpoolFolder&) = delete;

    // Ends in a separator.
    const std::string& Path() const { return m_Path; }

  private:
    std::string m_Path;
};

inline const SpoolFolder& Folder() {
    static SpoolFolder folder;
    return folder;
}

}  // namespace micro
