// Environment variables on Windows: the C runtime's copy, which getenv reads. An empty value
// removes the variable there, so a variable set to "" reads as unset.
#include <stdlib.h>

#include "tests/common/Environment.h"

namespace testsupport {

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    _putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace testsupport
