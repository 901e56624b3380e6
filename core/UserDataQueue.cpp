#include "core/UserDataQueue.h"

namespace tarvelo
{

UserDataQueue::UserDataQueue (UserDataStore s) : store (std::move (s)), thread ([this] { run(); }) {}

UserDataQueue::~UserDataQueue()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    wake.notify_one();
    thread.join();
    answering->store (false);
}

void UserDataQueue::read (Answer answer)
{
    post ([this] { return store.read(); }, std::move (answer));
}

void UserDataQueue::update (juce::var changes, Answer answer)
{
    post ([this, changes = std::move (changes)] { return store.update (changes); }, std::move (answer));
}

void UserDataQueue::post (std::function<juce::var()> job, Answer answer)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        jobs.push_back (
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
    wake.notify_one();
}

void UserDataQueue::run()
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

} // namespace tarvelo
