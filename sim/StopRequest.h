// How rq604-sim is asked to stop: SIGINT, SIGTERM or SIGHUP on POSIX
// (sim/posix/StopRequest.cpp), Ctrl+C, Ctrl+Break, closing the console or
// the end of the session on Windows (sim/win32/StopRequest.cpp).
#pragma once

namespace rqsim {

// Takes the stop requests away from their default handling; called before
// any thread starts, so that every thread inherits it.
void CatchStopRequests();

// Returns when a stop was requested.
void WaitForStopRequest();

}  // namespace rqsim
