// The settings store of the tests on POSIX: the settings file.
#include "tests/common/SettingsStore.h"

#include "tests/common/Files.h"

namespace testsupport {

ScopedSettingsStore::ScopedSettingsStore(std::string path)
    : m_Path(std::move(path)), m_Env("ZEPLPD_REGISTRY", m_Path) {}

ScopedSettingsStore::~ScopedSettingsStore() = default;

void ScopedSettingsStore::Write(const std::string& text) {
    WriteFile(m_Path, text);
}

}  // namespace testsupport
