// The control-file reader over any file: the job's fields stay terminated within their
// limits, and the control file is gone afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "spool/CLPDJob.h"

namespace {

std::string ControlPath() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/zeplpd-fuzz-control-file";
}

// The terminator is not counted: a field of exactly limit characters passes, one more aborts,
// which the fuzzer reports as a crash.
void CheckField(const char* field, size_t limit) {
    if (std::strlen(field) > limit) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = ControlPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A file that cannot be made skips the input instead of counting as a finding.
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    // Closing flushes the buffered bytes, so the job, which opens the file by name, reads the
    // whole input.
    std::fclose(file);

    CLPDJob job(nullptr);
    std::snprintf(job.m_szControlFile, sizeof job.m_szControlFile, "%s", path.c_str());
    job.ReadControlFile();
    CheckField(job.m_szHost, LPD_MAX_HOST);
    CheckField(job.m_szJobName, LPD_MAX_JOBNAME);
    CheckField(job.m_szFileName, LPD_MAX_FILENAME);
    CheckField(job.m_szUser, LPD_MAX_USER);
    // An fopen that succeeds means the file is still there; its handle is not kept because abort
    // follows.
    if (job.m_szControlFile[0] != '\0' || std::fopen(path.c_str(), "rb") != nullptr) {
        std::abort();
    }
    return 0;
}
