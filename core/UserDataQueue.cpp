#include "core/UserDataQueue.h"

namespace tarvelo
{

UserDataQueue::UserDataQueue (UserDataStore s) : store (std::move (s)), worker (WorkerThread::userData()) {}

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
