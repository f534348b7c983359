/*
 * Runs posted jobs one by one on a thread of its own. Post, Cancel and Close change the queue and
 * flags under Mutex, and Run takes the next job under the same lock. The destructor cancels first,
 * so Close finds no backlog to work through.
 */
#include "Worker.h"

// Thread is the last member declared, so the lock, queue and flags exist before Run touches them.
TWorker::TWorker() : Thread([this] { Run(); }) {}

TWorker::~TWorker() {
    Cancel();
    Close();
}

void TWorker::Post(TJob Job) {
    {
        std::lock_guard lock(Mutex);
        if (Closing) return;
        Jobs.push_back(std::move(Job));
    }
    Wake.notify_one();
}

void TWorker::Cancel() {
    std::lock_guard lock(Mutex);
    Jobs.clear();
    StopJob = true;
}

void TWorker::Close() {
    {
        std::lock_guard lock(Mutex);
        Closing = true;
    }
    Wake.notify_one();
    if (Thread.joinable()) Thread.join();
}

bool TWorker::Busy() const {
    std::lock_guard lock(Mutex);
    return Running || !Jobs.empty();
}

void TWorker::Run() {
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(Mutex);
            Wake.wait(lock, [this] { return Closing || !Jobs.empty(); });
            if (Jobs.empty()) return;  // closing and nothing left
            job = std::move(Jobs.front());
            // The pop and the reset of StopJob share one lock, so a Cancel either drops this job
            // or stops it, and is not lost between the two.
            Jobs.pop_front();
            // A cancel meant the job before; this one starts afresh.
            StopJob = false;
            Running = true;
        }
        // Runs without the lock, so Post, Cancel and Busy don't wait for the job.
        job(StopJob);
        std::lock_guard lock(Mutex);
        Running = false;
    }
}
