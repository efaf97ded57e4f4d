// Environment variables on POSIX; TMPDIR names the folder for temporary files.
#include <stdlib.h>

#include "tests/common/Environment.h"

namespace testsupport {

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

const char* TempFolderVariable() {
    return "TMPDIR";
}

}  // namespace testsupport
