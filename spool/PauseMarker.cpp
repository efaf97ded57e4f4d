/*
 * Keeps a queue's pause as the mere existence of a file: nothing is written into it, and the
 * lookup compares names only. Keeping, forgetting and looking up all build the name with
 * MarkerName, so they must go on sharing it. The folder is asked for on each call, so a marker
 * left under another directory setting is not found.
 */
#include "spool/PauseMarker.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/Files.h"
#include "platform/System.h"
#include "support/LPDLog.h"

namespace {

constexpr const char* kMarkerPrefix = "ZepLPDServer.";
constexpr const char* kMarkerSuffix = ".paused";

// "LPT1" and "lpt1" both give "ZepLPDServer.6c707431.paused": 'L' is 0x4C, lowered to 0x6C.
std::string MarkerName(const char* pszQueue) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name = kMarkerPrefix;
    for (const char* p = pszQueue; *p; ++p) {
        // Unsigned, since a byte from 0x80 up may be negative as a char and would index outside
        // kDigits.
        const unsigned char c = static_cast<unsigned char>(*p);
        const unsigned char lower = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
        name += kDigits[lower >> 4];
        name += kDigits[lower & 0x0F];
    }
    return name + kMarkerSuffix;
}

}  // namespace

std::string LPDPauseMarkerPath(const char* pszQueue) {
    return LPDGetDirectory() + MarkerName(pszQueue);
}

int LPDKeepPause(const char* pszQueue) {
    const std::string path = LPDPauseMarkerPath(pszQueue);
    // A marker that already exists counts as kept, so pausing twice succeeds.
    std::unique_ptr<platform::File> marker = platform::FileSystem::System().CreateNew(path.c_str());
    // Synced, as the jobs it holds are with KeepJobs; the folder's entry is not.
    if (marker ? marker->Sync() && marker->Close()
               : platform::IsFileExistsError(platform::LastError())) {
        return 1;
    }
    LPDLog("LPDKeepPause: ERROR Queue %s, cannot keep the pause for the next start in %s: %s",
           pszQueue, path.c_str(), LPDErrorText().c_str());
    return 0;
}

void LPDForgetPause(const char* pszQueue) {
    platform::FileSystem::System().Remove(LPDPauseMarkerPath(pszQueue).c_str());
}

bool LPDPauseKept(const char* pszQueue) {
    std::vector<std::string> names;
    // A folder that cannot be listed counts as holding no marker.
    return platform::FileSystem::System().ListFolder(LPDGetDirectory().c_str(), names) &&
           std::find(names.begin(), names.end(), MarkerName(pszQueue)) != names.end();
}
