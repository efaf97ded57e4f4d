/*
 * Counts the threads of the calling process as the entries of /proc/self/task, where Linux keeps
 * one per thread.
 */
#include "tests/common/posix/ProcessThreads.h"

#include <filesystem>

namespace testsupport {

size_t ProcessThreadCount() {
    size_t nThreads = 0;
    for (auto entry = std::filesystem::directory_iterator("/proc/self/task");
         entry != std::filesystem::directory_iterator(); ++entry) {
        ++nThreads;
    }
    return nThreads;
}

}  // namespace testsupport
