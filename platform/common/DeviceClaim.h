// One writer per device within this process: a claim on a device's key (a text that names the
// device, the same for every name of it) is held by one owner at a time; a second claim waits
// until the first is released. The implementations of OutputDevice take a claim for each open
// device. Used by any thread; the claim is released by its destructor, also while a stop
// unwinds.
#pragma once

#include <memory>
#include <string>

#include "platform/Thread.h"

namespace platform {

class DeviceClaim {
  public:
    // Waits until no other claim holds key, then holds it. A stop of the calling thread ends
    // the wait with ThreadStopped.
    explicit DeviceClaim(std::string key);
    // Releases the key and wakes the claims that wait for it.
    ~DeviceClaim();
    DeviceClaim(const DeviceClaim&) = delete;
    DeviceClaim& operator=(const DeviceClaim&) = delete;

  private:
    std::string m_Key;
    // Set once, when this claim is released; the waiters hold it until they wake.
    std::shared_ptr<ManualResetEvent> m_pReleased;
};

}  // namespace platform
