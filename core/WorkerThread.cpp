/*
 * Runs posted functions one at a time on a single thread per WorkerThread. post appends to a queue
 * under the mutex and wakes run(), which takes the oldest job and executes it outside the lock.
 * The destructor sets the stop flag and joins, which returns once the queue is drained.
 */
#include "core/WorkerThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarvelo
{

struct WorkerThread::State
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs; // guarded by mutex
    bool stopping = false;                  // guarded by mutex
    std::thread thread;

    void run()
    {
        for (;;)
        {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait (lock, [this] { return stopping || ! jobs.empty(); });
                if (jobs.empty())
                    return; // stopping, and everything posted has run
                job = std::move (jobs.front());
                jobs.pop_front();
            }
            // The mutex is released by now, so posting does not wait for a running job and a job
            // may post another.
            job();
        }
    }
};

WorkerThread& WorkerThread::userData()
{
    static WorkerThread worker;
    return worker;
}

WorkerThread& WorkerThread::disposal()
{
    static WorkerThread worker;
    return worker;
}

WorkerThread::WorkerThread() : state (std::make_unique<State>())
{
    // The thread uses a plain pointer to the state, which stays valid because the destructor joins
    // before the state is freed.
    state->thread = std::thread ([s = state.get()] { s->run(); });
}

WorkerThread::~WorkerThread()
{
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->stopping = true;
    }
    state->wake.notify_one();
    state->thread.join();
}

void WorkerThread::post (std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->jobs.push_back (std::move (job));
    }
    state->wake.notify_one();
}

} // namespace tarvelo
