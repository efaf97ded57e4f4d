/*
 * Sets an environment variable in the constructor and restores the saved earlier value in the
 * destructor, or removes it if none existed.
 */
#include "tests/common/Environment.h"

#include <cstdlib>

namespace testsupport {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : m_Name(std::move(name)) {
    if (const char* pszOld = std::getenv(m_Name.c_str())) {
        m_Old = pszOld;
    }
    SetEnv(m_Name, value);
}

ScopedEnv::~ScopedEnv() {
    SetEnv(m_Name, m_Old);
}

}  // namespace testsupport
