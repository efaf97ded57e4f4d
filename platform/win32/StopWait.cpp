// The stoppable wait and the pause of the Win32 platform layer.
#include "platform/win32/StopWait.h"

#include <exception>

#include "platform/Thread.h"

namespace platform {

DWORD WaitUnlessStopped(HANDLE hObject, DWORD milliseconds) {
    const HANDLE hStop = CurrentStopEvent();
    // A ThreadStopped leaving a destructor during unwinding would end in std::terminate, hence the
    // plain wait.
    if (hStop == nullptr || std::uncaught_exceptions() > 0) {
        return WaitForSingleObject(hObject, milliseconds);
    }
    ThrowIfStopRequested();
    const HANDLE handles[2] = {hObject, hStop};
    const DWORD nResult = WaitForMultipleObjects(2, handles, FALSE, milliseconds);
    // With both signalled the lower index is returned, so hObject wins and the stop is left to the
    // next stoppable wait.
    if (nResult == WAIT_OBJECT_0 + 1) {
        throw ThreadStopped();
    }
    return nResult;
}

void SleepMs(uint32_t milliseconds) {
    const HANDLE hStop = CurrentStopEvent();
    if (hStop == nullptr || std::uncaught_exceptions() > 0) {
        Sleep(milliseconds);
        return;
    }
    ThrowIfStopRequested();
    // Waiting on the stop event is the pause itself: a time-out is its normal end.
    if (WaitForSingleObject(hStop, milliseconds) == WAIT_OBJECT_0) {
        throw ThreadStopped();
    }
}

}  // namespace platform
