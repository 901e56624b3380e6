/*
 * Reads the parts of pack, clip, render and metadata names out of their '_' separated pieces.
 * parsePack and parseElement cut the name with split and claim tokens from the end backwards,
 * because the optional parts sit there and are told apart by position and vocabulary. Render and
 * metadata names are searched for single '_' characters instead. Only constant tables outlive a
 * call.
 */
#include "library/NameParser.h"

#include <array>
#include <limits>
#include <string_view>

namespace tarvelo
{

namespace
{
template <std::size_t N>
bool contains (const std::array<std::string_view, N>& table, const std::string& token)
{
    for (auto entry : table)
        if (entry == token)
            return true;
    return false;
}

const std::array<std::string_view, 29>& keys()
{
    // The size in the type must match the number of entries: a spare slot would hold an empty
    // view, and contains() would then accept an empty token as a key.
    static const std::array<std::string_view, 29> table {
        "Am",  "Bm",  "Cm",  "Dm",  "Em",  "Fm", "Gm", // natural minor
        "A",   "B",   "C",   "D",   "E",   "F",  "G", // natural major
        "Abm", "Bbm", "Dbm", "Ebm", "Gbm", // flat minor
        "Ab",  "Bb",  "Db",  "Eb",  "Gb", // flat major
        "Csm", "Dsm", "Fsm", "Gsm", "Asm", // sharp minor (sharps exist only as minor keys)
    };
    return table;
}

const std::array<std::string_view, 7>& categories()
{
    static const std::array<std::string_view, 7> table { "Drums", "Kick", "Perc", "Bass", "Synth", "FX", "Vox" };
    return table;
}

struct TwoWordDevice
{
    std::string_view first, second, name;
};

const std::array<TwoWordDevice, 3>& twoWordDevices()
{
    // Tried in this order.
    static const std::array<TwoWordDevice, 3> table { {
        { "Drum", "Rack", "Drum Rack" },
        { "Instrument", "Rack", "Instrument Rack" },
        { "Drum", "Synth", "Drum Synth" },
    } };
    return table;
}

const std::array<std::string_view, 9>& oneWordDevices()
{
    static const std::array<std::string_view, 9> table {
        "Wavetable", "Simpler", "Analog", "Electric", "Operator", "Collision", "Sampler", "Tension", "Impulse",
    };
    return table;
}

bool endsWith (const std::string& s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.compare (s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

std::vector<std::string> NameParser::split (const std::string& text, char separator)
{
    std::vector<std::string> tokens;
    std::size_t start = 0;

    while (start < text.size())
    {
        auto end = text.find (separator, start);
        if (end == std::string::npos)
            end = text.size();
        // Equal positions mean an empty run, which is dropped: "A__B" gives "A" and "B".
        if (end > start)
            tokens.emplace_back (text, start, end - start);
        start = end + 1;
    }
    return tokens;
}

bool NameParser::isKnownKey (const std::string& token) { return contains (keys(), token); }

bool NameParser::isKnownCategory (const std::string& token) { return contains (categories(), token); }

std::optional<std::int32_t> NameParser::parseNumber (const std::string& token)
{
    if (token.empty())
        return std::nullopt;

    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    bool tooLarge = false;

    for (const char c : token)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Keep reading after an overflow: a non-digit further on still makes the token a word.
        if (! tooLarge)
        {
            // value is at most the limit before this step, so the result fits 64 bits. 2147483647
            // is still accepted, while 2147483648 sets tooLarge and value is left alone from then
            // on.
            value = value * 10 + (c - '0');
            tooLarge = value > limit;
        }
    }

    if (tooLarge)
        return std::nullopt;
    return static_cast<std::int32_t> (value);
}

std::string NameParser::parseDevice (const std::vector<std::string>& tokens, std::size_t& last)
{
    if (tokens.empty() || last >= tokens.size())
        return {};

    if (last != 0)
    {
        for (const auto& device : twoWordDevices())
        {
            if (tokens[last] == device.second && tokens[last - 1] == device.first)
            {
                last -= 2;
                return std::string (device.name);
            }
        }
    }

    if (contains (oneWordDevices(), tokens[last]))
    {
        // When the device is token 0, last wraps round to std::size_t (-1): nothing is left
        // unclaimed. parseElement never gets there, as it passes at least three tokens.
        return tokens[last--];
    }

    return {};
}

NameParser::PackNameInfo NameParser::parsePack (const std::string& folderName)
{
    PackNameInfo info;
    info.id = folderName;

    const auto tokens = split (folderName, '_');
    const auto n = tokens.size();
    if (n < 4)
        return info;

    info.name = tokens[0];
    info.version = tokens[n - 2] + "." + tokens[n - 1];

    // Reads backwards from the token before the version. "Night Drive_Am_124_1_2" has n = 5: token
    // 2 is the tempo 124, i drops to 1 and "Am" is the key. Without a tempo, i stays and the same
    // token is tried as the key.
    auto i = n - 3;
    if (const auto bpm = parseNumber (tokens[i]))
    {
        info.bpm = *bpm;
        i = n - 4;
    }

    // Token 0 is already the name, so in "Am_124_1_2" i ends at 0 and the key stays empty.
    if (i != 0 && isKnownKey (tokens[i]))
        info.key = tokens[i];

    return info;
}

NameParser::ElementNameInfo NameParser::parseElement (const std::string& clipName)
{
    ElementNameInfo info;
    info.name = clipName;

    const auto tokens = split (clipName, '_');
    const auto n = tokens.size();
    if (n < 3)
        return info;

    // With at least 3 tokens, parseDevice lowers last to 0 at the lowest, never below.
    std::size_t last = n - 1;
    // Device, tempo and key are each optional, are tried in this order and lower last when found.
    // "Pad_Synth_Lead_Am_120_Operator" takes last from 5 to 4, 3 and 2. Token 0 is not tried as
    // tempo or key, which keeps last from wrapping.
    info.device = parseDevice (tokens, last);

    if (last != 0)
    {
        if (const auto bpm = parseNumber (tokens[last]))
        {
            info.bpm = *bpm;
            --last;
        }
    }

    if (last != 0 && isKnownKey (tokens[last]))
    {
        info.key = tokens[last];
        --last;
    }

    // Without a category start stays 0 and the subcategory takes every unclaimed token. Otherwise
    // the first match wins and the tokens before it are dropped: "Pad_Synth_Lead" gives "Synth"
    // and "Lead".
    std::size_t start = 0;
    for (std::size_t i = 0; i <= last; ++i)
    {
        if (i + 1 <= last && tokens[i] == "Live" && tokens[i + 1] == "Instrument")
        {
            info.category = "Live_Instrument";
            start = i + 2;
            break;
        }
        if (isKnownCategory (tokens[i]))
        {
            info.category = tokens[i];
            start = i + 1;
            break;
        }
    }

    // When the category is the last unclaimed token, start is past last and the subcategory stays
    // empty.
    for (auto i = start; i <= last; ++i)
    {
        if (! info.subcategory.empty())
            info.subcategory += ' ';
        info.subcategory += tokens[i];
    }

    return info;
}

std::string NameParser::removeRenderExtension (const std::string& fileName)
{
    // The minimum of 5 leaves a file named just ".mp3" unchanged. The fixed cut of 4 relies on all
    // listed extensions having that length.
    if (fileName.size() >= 5)
        for (std::string_view extension : { ".mp3", ".ogg", ".mp4", ".wav" })
            if (endsWith (fileName, extension))
                return fileName.substr (0, fileName.size() - 4);
    return fileName;
}

std::string NameParser::renderBaseName (const std::string& renderFileName)
{
    auto s = removeRenderExtension (renderFileName);
    const auto underscore = s.rfind ('_');
    // An ending that is no number belongs to the clip's name: "Pad_Soft_120.ogg" and
    // "Pad_Soft.ogg" both give "Pad_Soft". After a final '_' substr gives an empty string, which
    // is no number either.
    if (underscore != std::string::npos && parseNumber (s.substr (underscore + 1)))
        s.resize (underscore);
    return s;
}

int NameParser::parseRenderBpm (const std::string& renderFileName)
{
    const auto s = removeRenderExtension (renderFileName);
    const auto underscore = s.rfind ('_');
    if (underscore == std::string::npos)
        return -1;
    // Must follow the same ending rule as renderBaseName, so that both agree on whether there is a
    // tempo. "Pad_0.ogg" gives 0, distinct from -1.
    if (const auto bpm = parseNumber (s.substr (underscore + 1)))
        return *bpm;
    return -1;
}

std::pair<std::string, std::string> NameParser::parseMetadataFile (const std::string& fileName)
{
    auto s = fileName;
    if (s.size() >= 5 && endsWith (s, ".txt"))
        s.resize (s.size() - 4);

    if (s.empty() || s[0] != '_')
        return {};

    s.erase (0, 1);
    // Only the first '_' after the leading one separates key and value; later ones become spaces.
    // "_Author.txt" has none and gives "Author" with an empty value.
    const auto underscore = s.find ('_');
    if (underscore == std::string::npos)
        return { s, {} };

    auto value = s.substr (underscore + 1);
    for (auto& c : value)
        if (c == '_')
            c = ' ';
    return { s.substr (0, underscore), value };
}

} // namespace tarvelo
