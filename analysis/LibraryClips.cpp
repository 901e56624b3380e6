#include "analysis/LibraryClips.h"

#include "library/LibraryJsonWriter.h"

namespace tarvelo
{

namespace
{
std::size_t skipSpace (const std::string& s, std::size_t i)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t'))
        ++i;
    return i;
}
} // namespace

std::optional<std::string> LibraryClips::stringAt (const std::string& json, std::size_t at)
{
    if (at >= json.size() || json[at] != '"')
        return std::nullopt;
    std::string out;
    if (LibraryJsonWriter::readString (json, at, out) == std::string::npos)
        return std::nullopt;
    return out;
}

bool LibraryClips::forEach (const std::string& json, const Visitor& visit)
{
    std::string token, alcPath, render;
    bool haveClip = false;
    std::size_t alcPathAt = 0;
    for (std::size_t i = 0; i < json.size();)
    {
        if (json[i] != '"')
        {
            ++i;
            continue;
        }
        const auto end = LibraryJsonWriter::readString (json, i, token);
        if (end == std::string::npos)
            return false;
        auto next = skipSpace (json, end);
        if (next >= json.size() || json[next] != ':')
        {
            i = end; // a value that is not one of the two keys'
            continue;
        }
        next = skipSpace (json, next + 1);
        if (token == "alcPath" && next < json.size() && json[next] == '"')
        {
            i = LibraryJsonWriter::readString (json, next, alcPath);
            if (i == std::string::npos)
                return false;
            alcPathAt = next;
            haveClip = true;
            continue;
        }
        if (token == "renders" && next < json.size() && json[next] == '{')
        {
            // The first member: "<tempo>": "<path>".
            auto key = skipSpace (json, next + 1);
            i = key;
            if (key >= json.size() || json[key] != '"')
                continue; // no renders
            const auto keyEnd = LibraryJsonWriter::readString (json, key, token);
            if (keyEnd == std::string::npos)
                return false;
            const auto colon = skipSpace (json, keyEnd);
            const auto value = colon < json.size() && json[colon] == ':' ? skipSpace (json, colon + 1) : json.size();
            if (value >= json.size() || json[value] != '"')
            {
                i = keyEnd;
                continue;
            }
            i = LibraryJsonWriter::readString (json, value, render);
            if (i == std::string::npos)
                return false;
            if (haveClip)
                visit (alcPath, alcPathAt, render, value);
            haveClip = false;
            continue;
        }
        i = end;
    }
    return true;
}

} // namespace tarvelo
