#pragma once

#include <functional>
#include <memory>

namespace tarvelo
{

/**
    A process-wide thread that runs jobs in the order posted, for work the message
    thread must not wait for: the page's user data (a file write may wait on the
    disk) and the disposal of what a closed window or a deleted plug-in leaves
    (a library of a thousand packs, a rescan that is still running).

    Each purpose has its own thread, so a long disposal never delays a save. A
    thread is made at its first use and ends when the process ends or this
    library is unloaded, after running what was posted: nothing asked for is
    dropped. So a host's quit waits for every job still queued, and a job must
    not wait for long work: what is disposed of stops its own threads first (a
    library's scan stops between pack folders once its last user lets go, see
    SharedLibrary and LocalContentProvider).

    Threads: post from any thread but the audio thread (it allocates and takes a
    lock); jobs run on the worker's thread.
*/
class WorkerThread
{
public:
    /** The thread of the page's user-data reads and writes. */
    static WorkerThread& userData();

    /** The thread that destroys what closing and deleting leave behind. */
    static WorkerThread& disposal();

    ~WorkerThread();

    void post (std::function<void()> job);

    /** Destroys an object on the disposal thread. */
    template <typename T>
    static void dispose (std::unique_ptr<T> object)
    {
        if (object != nullptr)
            disposal().post ([shared = std::shared_ptr<T> (std::move (object))]() mutable { shared.reset(); });
    }

private:
    WorkerThread();

    struct State;
    std::unique_ptr<State> state;
};

} // namespace tarvelo
