// The one thread on which a window beyond the original dialogs (the bus
// window, the commissioning dialog) talks to the modules. The jobs
// run one after another; the window stays responsive meanwhile and, being
// modal, is the only one that talks to the modules. A job checks its stop
// flag between two requests, so that a cancelled job ends within one
// request; it reports back to the window with queued calls only, never
// waiting for the window.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TWorker {
public:
    // A job; Stop turns true when the job is asked to end early.
    using TJob = std::function<void(const std::atomic<bool>& Stop)>;

    TWorker();
    // Cancels what runs and waits for the thread (Close).
    ~TWorker();
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    // Queues a job after those already queued; ignored once Close began.
    void Post(TJob Job);
    // Asks the running job to stop and drops the queued ones. Jobs posted
    // later run normally.
    void Cancel();
    // Runs the jobs still queued, then ends the thread and waits for it.
    void Close();
    // True while a job runs or waits.
    bool Busy() const;

private:
    void Run();

    mutable std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<TJob> Jobs;
    std::atomic<bool> StopJob{false};
    bool Running = false;
    bool Closing = false;
    std::thread Thread;
};
