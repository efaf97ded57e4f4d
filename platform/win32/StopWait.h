// Waits of the Win32 platform layer that a stop of the calling thread wakes (see Thread.h).
//
// Each thread of ours owns a manual-reset kernel event that its stop sets for good; every
// stoppable wait is a WaitForMultipleObjects on the awaited object and that event.
#pragma once

#include <windows.h>

namespace platform {

// The calling thread's stop event; null for threads that are not ours, which are never told to
// stop.
HANDLE CurrentStopEvent();

// An auto-reset event of the calling thread for socket waits (WSAEventSelect); null when none
// can be made.
HANDLE CurrentSocketEvent();

// Waits until hObject is signalled or milliseconds have passed (INFINITE: no limit), and
// returns what WaitForSingleObject would. A stop of the calling thread throws ThreadStopped,
// also when it came before the call, except while the stack is already unwinding: then the
// wait ignores stops.
DWORD WaitUnlessStopped(HANDLE hObject, DWORD milliseconds);

}  // namespace platform
