// What the micro-benchmarks share: a scratch folder of their own that is the spool directory,
// named by a settings file of its own, as the server sees them at run time. One for the whole
// run, made before any benchmark thread reads the settings.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/common/Environment.h"
#include "tests/common/Files.h"
#include "tests/common/SettingsText.h"

namespace micro {

class SpoolFolder {
  public:
    SpoolFolder() : m_Folder("zeplpd-micro-") {
        if (m_Folder.Path().empty()) {
            std::fprintf(stderr, "micro_bench: cannot make a scratch folder\n");
            std::exit(1);
        }
        const std::string registry = m_Folder.Path("registry.reg");
        testsupport::WriteFile(registry, testsupport::SettingsText()
                                             .Key(testsupport::kServerKey)
                                             .String("Directory", m_Folder.Path())
                                             .Text());
        // An old file: the store trusts its copy of a file changed more than a moment ago.
        std::filesystem::last_write_time(
            registry, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
        testsupport::SetEnv("ZEPLPD_REGISTRY", registry);
    }
    SpoolFolder(const SpoolFolder&) = delete;
    SpoolFolder& operator=(const SpoolFolder&) = delete;

    // Ends in a separator.
    const std::string& Path() const { return m_Folder.Path(); }

  private:
    testsupport::ScratchFolder m_Folder;
};

inline const SpoolFolder& Folder() {
    static SpoolFolder folder;
    return folder;
}

}  // namespace micro
