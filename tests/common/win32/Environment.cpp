// Environment variables on Windows: the C runtime's copy, which getenv reads, and the process's
// own, which the system's calls read. An empty value removes the variable there, so a variable
// set to "" reads as unset. TMP names the folder for temporary files, as GetTempPathA reads it.
#include <stdlib.h>

#include "tests/common/Environment.h"

namespace testsupport {

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    _putenv_s(name.c_str(), value ? value->c_str() : "");
}

const char* TempFolderVariable() {
    return "TMP";
}

}  // namespace testsupport
