// libFuzzer target for the library's name grammar. Every operation of
// NameParser runs on the input, and the results are checked against what the
// grammar promises, so that a wrong answer stops the run as a crash would.
// Built without JUCE by scripts/fuzz-name-parser.sh.
#include "library/NameParser.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using tarvelo::NameParser;

namespace
{
// Aborts rather than using assert, so the checks also hold in builds that define NDEBUG.
void check (bool condition)
{
    if (! condition)
        std::abort();
}

// When s is shorter than prefix, compare sees only what s has and the result is non-zero, so a
// longer prefix is never accepted. An empty prefix always is.
bool isPrefix (const std::string& prefix, const std::string& s) { return s.compare (0, prefix.size(), prefix) == 0; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Built from pointer and length, so zero bytes inside the input stay part of the name.
    const std::string name (reinterpret_cast<const char*> (data), size);

    // The first byte is the separator and also stays in the name, so a non-empty input has at
    // least one split point: "-a-b" is split at '-'. An empty input has no byte to read.
    const auto separator = size > 0 ? static_cast<char> (data[0]) : '_';
    for (const auto& token : NameParser::split (name, separator))
        check (! token.empty() && token.find (separator) == std::string::npos);

    const auto tokens = NameParser::split (name, '_');
    for (const auto& token : tokens)
    {
        // The answers are dropped here; these two calls only have to return for any token.
        NameParser::isKnownKey (token);
        NameParser::isKnownCategory (token);
        if (const auto number = NameParser::parseNumber (token))
            check (*number >= 0);
    }

    // Runs up to and including tokens.size(), so an empty token list still gets one call, with
    // position 0.
    for (std::size_t last = 0; last <= tokens.size(); ++last)
    {
        // parseDevice changes the position it is given, so each round hands it a copy and keeps
        // last for the comparison. A device found from 5 must leave 4 or 3; no device must leave
        // 5.
        auto moved = last;
        const auto device = NameParser::parseDevice (tokens, moved);
        check (device.empty() ? moved == last : moved == last - 1 || moved == last - 2);
    }

    const auto pack = NameParser::parsePack (name);
    check (pack.id == name);
    check (pack.bpm >= 0);
    check (pack.name.empty() == pack.version.empty());
    // A recognised pack needs four tokens or more, as in "Dust_95_2_0", where the name must be
    // "Dust". An unrecognised one must carry neither key nor tempo.
    check (pack.name.empty() ? ! pack.key && pack.bpm == 0 : tokens.size() >= 4 && pack.name == tokens[0]);
    check (! pack.key || NameParser::isKnownKey (*pack.key));

    const auto element = NameParser::parseElement (name);
    check (element.name == name);
    check (element.bpm >= 0);
    check (! element.key || NameParser::isKnownKey (*element.key));
    // "Live_Instrument" contains the separator, so no single token can equal it; it is accepted by
    // name beside the known categories.
    check (element.category.empty() || element.category == "Live_Instrument"
           || NameParser::isKnownCategory (element.category));
    if (tokens.size() < 3)
        check (element.category.empty() && element.subcategory.empty() && ! element.key && element.bpm == 0
               && element.device.empty());

    const auto withoutExtension = NameParser::removeRenderExtension (name);
    // Only the length is compared: whatever is removed must be four characters, as ".ogg" is.
    check (withoutExtension == name || withoutExtension.size() + 4 == name.size());
    const auto base = NameParser::renderBaseName (name);
    const auto bpm = NameParser::parseRenderBpm (name);
    check (isPrefix (base, withoutExtension));
    check (bpm >= -1);
    // A tempo is reported exactly when something was cut from the name. With -1, the prefix check
    // above means base must equal withoutExtension.
    check ((bpm >= 0) == (base.size() < withoutExtension.size()));

    const auto [key, value] = NameParser::parseMetadataFile (name);
    check (value.find ('_') == std::string::npos);
    check (key.find ('_') == std::string::npos);
    if (! key.empty() || ! value.empty())
        check (! name.empty() && name[0] == '_');

    return 0;
}
