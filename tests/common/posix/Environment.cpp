#include "tests/common/Environment.h"

#include <stdlib.h>

#include <cstdlib>

namespace testsupport {

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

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
