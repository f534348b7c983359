// A console control handler sets an event that the main thread waits for.
// The handler returns at once for Ctrl+C and Ctrl+Break; for the console's
// closing and the end of the session it waits until the simulator has
// stopped (the system ends the process when the handler returns).
#include "StopRequest.h"

#include <windows.h>

#include <cstdlib>

namespace rqsim {

namespace {

HANDLE StopEvent = nullptr;     // set by the handler
HANDLE StoppedEvent = nullptr;  // set when the main thread is done

BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: ::SetEvent(StopEvent); return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ::SetEvent(StopEvent);
            ::WaitForSingleObject(StoppedEvent, 5000);
            return TRUE;
        default: return FALSE;
    }
}

void SignalStopped() {
    if (StoppedEvent) ::SetEvent(StoppedEvent);
}

}  // namespace

void CatchStopRequests() {
    StopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    StoppedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    std::atexit(SignalStopped);
}

void WaitForStopRequest() { ::WaitForSingleObject(StopEvent, INFINITE); }

}  // namespace rqsim
