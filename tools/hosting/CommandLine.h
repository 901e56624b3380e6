#pragma once

#include <juce_core/juce_core.h>

namespace vokel::hosting
{

/** The options of a tool's command line: "--name value" pairs and "--flag" words. */
class CommandLine
{
public:
    CommandLine (int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i)
            args.add (argv[i]);
    }

    /** The value after name, or fallback when name is missing or last. */
    [[nodiscard]] juce::String value (const juce::String& name, const juce::String& fallback) const
    {
        const auto i = args.indexOf (name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    }

    [[nodiscard]] bool has (const juce::String& name) const { return args.contains (name); }

private:
    juce::StringArray args;
};

} // namespace vokel::hosting
