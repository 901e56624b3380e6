/*
 * Wraps each store call as a job for the shared user-data thread and sends its result back through
 * the message link.
 */
#include "core/UserDataQueue.h"

namespace tarvelo
{

UserDataQueue::UserDataQueue (UserDataStore s) : store (std::move (s)), worker (WorkerThread::userData()) {}

UserDataQueue::~UserDataQueue() { answers.close(); }

void UserDataQueue::read (Answer answer)
{
    // The job carries its own store, as it may outlive the queue.
    post ([store = store] { return store.read(); }, std::move (answer));
}

void UserDataQueue::update (juce::var changes, Answer answer)
{
    post ([store = store, changes = std::move (changes)] { return store.update (changes); }, std::move (answer));
}

void UserDataQueue::post (std::function<juce::var()> job, Answer answer)
{
    // job() is evaluated before answers.post is entered: the link's mutex is not held during file
    // work, and the job runs even when the link is closed.
    worker.post ([job = std::move (job), answer = std::move (answer), answers = answers]() mutable
                 { answers.post ([answer = std::move (answer), result = job()] { answer (result); }); });
}

} // namespace tarvelo
