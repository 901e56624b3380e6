#include "web/KeyEventPlatform.h"

namespace tarvelo
{

namespace
{
// Message thread only, like everything that uses it: a plain pointer.
KeyEventPlatform* replacement = nullptr;
} // namespace

KeyEventPlatform& KeyEventPlatform::get() { return replacement != nullptr ? *replacement : getSystemPlatform(); }

void KeyEventPlatform::set (KeyEventPlatform* platform) noexcept { replacement = platform; }

} // namespace tarvelo
