// The error codes of POSIX: errno values.
#include "tests/common/SystemErrors.h"

#include <cerrno>

namespace testsupport {

const int kErrorFileExists = EEXIST;
const int kErrorFileNotFound = ENOENT;
const int kErrorPathNotFound = ENOENT;

}  // namespace testsupport
