/*
 * Creates a numbered spool file, buffers what is written to it and removes it again unless it is
 * kept. Create must succeed before Write. Close ends the writing but not the ownership, so a
 * closed file is still deleted by Discard or the destructor until Keep is called.
 */
#include "lpd/CLPDSpoolFile.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "platform/Files.h"

namespace {

constexpr uint32_t kTickValues = 10000;

// Four pieces of the largest receive.
constexpr size_t kBufferSize = 4 * LPD_RECEIVE_CHUNK;

// True when anything, a dangling link included, is at the path.
bool PathTaken(const char* pszPath) {
    // An error other than a missing path also counts as taken, so Create then goes on to the next
    // number.
    std::error_code error;
    return std::filesystem::symlink_status(pszPath, error).type() !=
           std::filesystem::file_type::not_found;
}

}  // namespace

CLPDSpoolFile::~CLPDSpoolFile() {
    Discard();
}

int CLPDSpoolFile::Create(const char* pszDirectory, const char* pszName, uint32_t nTick) {
    const uint32_t nFirst = nTick % kTickValues;
    for (uint32_t nTry = 0; nTry < kTickValues; ++nTry) {
        // A tick of 129999 tries .9999 first, then wraps to .0000.
        std::snprintf(m_szPath, sizeof m_szPath, "%s%s.%04i", pszDirectory, pszName,
                      static_cast<int>((nFirst + nTry) % kTickValues));
        m_pFile = platform::CreateNewFile(m_szPath);
        if (m_pFile != nullptr) {
            m_bOwned = true;
            m_pBuffer.reset(new (std::nothrow) char[kBufferSize]);
            if (m_pBuffer) {
                std::setvbuf(m_pFile, m_pBuffer.get(), _IOFBF, kBufferSize);
            }
            return 1;
        }
        // Nothing holds this name, so the failure is no name clash and further numbers are not
        // tried.
        if (!PathTaken(m_szPath)) {
            return 0;
        }
    }
    return 0;
}

int CLPDSpoolFile::Write(const void* pData, size_t nLength) {
    return std::fwrite(pData, 1, nLength, m_pFile) == nLength ? 1 : 0;
}

int CLPDSpoolFile::Close() noexcept {
    std::FILE* pFile = m_pFile;
    m_pFile = nullptr;
    const int bClosed = pFile != nullptr && std::fclose(pFile) == 0 ? 1 : 0;
    // Only after fclose, which still flushes from this buffer.
    m_pBuffer.reset();
    return bClosed;
}

void CLPDSpoolFile::Discard() noexcept {
    Close();
    if (m_bOwned) {
        std::remove(m_szPath);
        m_bOwned = false;
    }
}

void CLPDSpoolFile::Keep() noexcept {
    m_bOwned = false;
}
