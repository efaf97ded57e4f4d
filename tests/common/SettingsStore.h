// The settings store that the code under test reads, filled from a registry-export text for a
// test's life.
#pragma once

#include <string>

#include "tests/common/Environment.h"

namespace testsupport {

// On POSIX the store is the file at path, which ZEPLPD_REGISTRY names while the object lives.
// On Windows it is the registry itself: writing removes the server's key (SOFTWARE\Zep) and
// writes the text's keys and values under HKEY_LOCAL_MACHINE, except the DOS device names, which
// only POSIX reads; the server's key is removed again at the end. The text also goes to the file
// at path there, so that a test's folder holds the same files on both systems. Tests use one
// store at a time.
class ScopedSettingsStore {
  public:
    explicit ScopedSettingsStore(std::string path);
    ~ScopedSettingsStore();
    ScopedSettingsStore(const ScopedSettingsStore&) = delete;
    ScopedSettingsStore& operator=(const ScopedSettingsStore&) = delete;

    // Replaces what the store holds with the text's keys and values.
    void Write(const std::string& text);
    const std::string& Path() const { return m_Path; }

  private:
    std::string m_Path;
    ScopedEnv m_Env;
};

}  // namespace testsupport
