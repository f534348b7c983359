// The stop signals are blocked in every thread and taken by sigwait.
#include "StopRequest.h"

#include <pthread.h>
#include <signal.h>

namespace rqsim {

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void CatchStopRequests() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForStopRequest() {
    const sigset_t set = StopSignals();
    int sig = 0;
    sigwait(&set, &sig);
}

}  // namespace rqsim
