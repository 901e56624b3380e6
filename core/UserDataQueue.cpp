#include "core/UserDataQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarvelo
{

// The process's user-data thread: runs jobs in the order posted. Its destructor, at the
// process's end or the library's unloading, runs what is left and joins the thread.
class UserDataQueue::Worker
{
public:
    static Worker& get()
    {
        static Worker worker;
        return worker;
    }

    ~Worker()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }

    void post (std::function<void()> job)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            jobs.push_back (std::move (job));
        }
        wake.notify_one();
    }

private:
    Worker() : thread ([this] { run(); }) {}

    void run()
    {
        for (;;)
        {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait (lock, [this] { return stopping || ! jobs.empty(); });
                if (jobs.empty())
                    return; // stopping, and everything asked for has run
                job = std::move (jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs; // guarded by mutex
    bool stopping = false; // guarded by mutex
    std::thread thread;
};

UserDataQueue::UserDataQueue (UserDataStore s) : store (std::move (s)), worker (Worker::get()) {}

UserDataQueue::~UserDataQueue() { answering->store (false); }

void UserDataQueue::read (Answer answer)
{
    post ([store = store] { return store.read(); }, std::move (answer));
}

void UserDataQueue::update (juce::var changes, Answer answer)
{
    post ([store = store, changes = std::move (changes)] { return store.update (changes); }, std::move (answer));
}

void UserDataQueue::post (std::function<juce::var()> job, Answer answer)
{
    worker.post (
        [job = std::move (job), answer = std::move (answer), answering = answering]
        {
            juce::MessageManager::callAsync (
                [answer, answering, result = job()]
                {
                    if (answering->load())
                        answer (result);
                });
        });
}

} // namespace tarvelo
