// How many threads this process has, as the kernel counts them (tests/common/posix/).
#pragma once

#include <cstddef>

namespace testsupport {

size_t ProcessThreadCount();

}  // namespace testsupport
