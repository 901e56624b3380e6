#include "library/FolderWatch.h"

#include <pthread.h>

namespace tarvelo
{

// No notice of changes here yet (FSEvents would give it): the library is checked at
// intervals instead.
struct FolderWatch::State
{
};

FolderWatch::FolderWatch() : state (std::make_unique<State>()) {}

FolderWatch::~FolderWatch() = default;

std::unique_ptr<FolderWatch> FolderWatch::open (const std::string&, std::string& whyNot)
{
    whyNot = "this system's notice of folder changes is not used yet";
    return nullptr;
}

FolderWatch::Added FolderWatch::add (const std::string&, int&) { return Added::failed; }

std::vector<FolderWatch::Event> FolderWatch::wait (int) { return {}; }

void FolderWatch::lowerThisThreadsPriority()
{
#if defined(__APPLE__)
    (void) pthread_set_qos_class_self_np (QOS_CLASS_UTILITY, 0);
#endif
}

} // namespace tarvelo
