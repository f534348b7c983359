/*
 * Runs posted jobs in order on one thread of its own. The queue and the Running and Closing flags
 * are shared under Mutex, and Wake rouses the thread when a job arrives or closing begins.
 */
#include "BusWorker.h"

// Thread is the last member declared, so the mutex, queue and flags exist before Run touches them.
TBusWorker::TBusWorker() : Thread([this] { Run(); }) {}

TBusWorker::~TBusWorker() {
    // Without the Cancel, Close would first run every job still queued.
    Cancel();
    Close();
}

void TBusWorker::Post(TJob Job) {
    {
        std::lock_guard lock(Mutex);
        if (Closing) return;
        Jobs.push_back(std::move(Job));
    }
    Wake.notify_one();
}

void TBusWorker::Cancel() {
    std::lock_guard lock(Mutex);
    Jobs.clear();
    StopJob = true;
}

void TBusWorker::Close() {
    {
        std::lock_guard lock(Mutex);
        Closing = true;
    }
    Wake.notify_one();
    if (Thread.joinable()) Thread.join();
}

bool TBusWorker::Busy() const {
    std::lock_guard lock(Mutex);
    return Running || !Jobs.empty();
}

void TBusWorker::Run() {
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(Mutex);
            Wake.wait(lock, [this] { return Closing || !Jobs.empty(); });
            if (Jobs.empty()) return;  // closing and nothing left
            job = std::move(Jobs.front());
            Jobs.pop_front();
            // A cancel meant the job before; this one starts afresh.
            StopJob = false;
            Running = true;
        }
        // Runs without the lock, so Post, Cancel and Busy do not wait for the job.
        job(StopJob);
        std::lock_guard lock(Mutex);
        Running = false;
    }
}
