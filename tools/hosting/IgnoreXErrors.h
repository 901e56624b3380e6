#pragma once

#include <dlfcn.h>

namespace vokel::hosting
{

/** Ignores X errors, as every GTK host (and JUCE's Standalone) does: without a handler
    Xlib ends the process on the first harmless one, such as an atom Xvfb does not know.
    Call before JUCE opens the display. */
inline void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto* set = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
}

} // namespace vokel::hosting
