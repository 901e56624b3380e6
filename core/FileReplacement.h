#pragma once

#include <juce_core/juce_core.h>

namespace tarvelo
{

/**
    Replaces a file's content so that a reader, in this process or another,
    sees the old text or the new one and never a part of either: the text is
    written to temporary (created or truncated), made durable, and renamed
    over target. A temporary left behind by a writer that died mid-write is
    truncated first, so it never prefixes the new text.

    Two writers that may run at once need temporaries of their own; one name
    serves every writer that holds a lock around the replacement.

    On failure the target keeps its old content, the temporary is removed, and
    a line beginning with logTag (such as "[USERDATA]") says what failed.
    Returns whether target now holds text. Touches files and may wait on the
    disk: never on the audio thread.
*/
bool replaceFileAtomically (const juce::File& target,
                            const juce::String& text,
                            const juce::File& temporary,
                            const juce::String& logTag);

} // namespace tarvelo
