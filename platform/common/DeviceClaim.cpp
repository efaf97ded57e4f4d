// The table of claimed devices: each held key with the event that its release sets.
#include "platform/common/DeviceClaim.h"

#include <map>
#include <utility>

namespace platform {

namespace {

// The held keys. The lock is taken for a few steps and never across a wait, so a release
// can take it while a stop unwinds.
LeafMutex g_csClaims;
std::map<std::string, std::shared_ptr<ManualResetEvent>> g_Claims GUARDED_BY(g_csClaims);

}  // namespace

DeviceClaim::DeviceClaim(std::string key)
    : m_Key(std::move(key)), m_pReleased(std::make_shared<ManualResetEvent>()) {
    for (;;) {
        std::shared_ptr<ManualResetEvent> pHolderReleased;
        {
            MutexLock<LeafMutex> lock(g_csClaims);
            const auto [at, bClaimed] = g_Claims.emplace(m_Key, m_pReleased);
            if (bClaimed) {
                return;
            }
            pHolderReleased = at->second;
        }
        pHolderReleased->Wait();
    }
}

DeviceClaim::~DeviceClaim() {
    {
        MutexLock<LeafMutex> lock(g_csClaims);
        g_Claims.erase(m_Key);
    }
    m_pReleased->Set();
}

}  // namespace platform
