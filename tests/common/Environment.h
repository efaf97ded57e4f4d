// Environment variables set for a test's life.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Sets a variable (or removes it, for no value) until it goes out of scope, then puts back
// what was there.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_Name;
    std::optional<std::string> m_Old;
};

// Sets or removes a variable for the rest of the process.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// The variable that names the system's folder for temporary files.
const char* TempFolderVariable();

}  // namespace testsupport
