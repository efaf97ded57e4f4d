// The error codes of Windows: GetLastError values.
#include "tests/common/SystemErrors.h"

#include <windows.h>

namespace testsupport {

const int kErrorFileExists = ERROR_FILE_EXISTS;
const int kErrorFileNotFound = ERROR_FILE_NOT_FOUND;
const int kErrorPathNotFound = ERROR_PATH_NOT_FOUND;

}  // namespace testsupport
