// The system's own error codes that tests of the platform layer expect as its last error.
#pragma once

namespace testsupport {

// A file was to be made new but something is at its path.
extern const int kErrorFileExists;
// Nothing is at the path.
extern const int kErrorFileNotFound;
// A folder on the path is missing.
extern const int kErrorPathNotFound;

}  // namespace testsupport
