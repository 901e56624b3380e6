#include "analysis/LibraryClips.h"

namespace tarvelo
{

namespace
{
int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8 (std::string& out, unsigned code)
{
    if (code < 0x80)
        out += (char) code;
    else if (code < 0x800)
    {
        out += (char) (0xC0 | (code >> 6));
        out += (char) (0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        out += (char) (0xE0 | (code >> 12));
        out += (char) (0x80 | ((code >> 6) & 0x3F));
        out += (char) (0x80 | (code & 0x3F));
    }
    else
    {
        out += (char) (0xF0 | (code >> 18));
        out += (char) (0x80 | ((code >> 12) & 0x3F));
        out += (char) (0x80 | ((code >> 6) & 0x3F));
        out += (char) (0x80 | (code & 0x3F));
    }
}

bool readHex4 (const std::string& s, std::size_t at, unsigned& value)
{
    if (at + 4 > s.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + 4; ++i)
    {
        const int h = hexValue (s[i]);
        if (h < 0)
            return false;
        value = value * 16 + (unsigned) h;
    }
    return true;
}

// Decodes the string whose opening quote is at `at`; returns the index after its closing
// quote, or npos when the text ends first.
std::size_t decodeString (const std::string& s, std::size_t at, std::string& out)
{
    out.clear();
    for (std::size_t i = at + 1; i < s.size(); ++i)
    {
        const char c = s[i];
        if (c == '"')
            return i + 1;
        if (c != '\\')
        {
            out += c;
            continue;
        }
        if (++i >= s.size())
            break;
        switch (s[i])
        {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':
            {
                unsigned code = 0;
                if (! readHex4 (s, i + 1, code))
                    return std::string::npos;
                i += 4;
                unsigned low = 0;
                if (code >= 0xD800 && code < 0xDC00 && i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u'
                    && readHex4 (s, i + 3, low) && low >= 0xDC00 && low < 0xE000)
                {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
                appendUtf8 (out, code);
                break;
            }
            default:
                out += s[i];
                break; // \" \\ \/
        }
    }
    return std::string::npos;
}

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
    if (decodeString (json, at, out) == std::string::npos)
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
        const auto end = decodeString (json, i, token);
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
            i = decodeString (json, next, alcPath);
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
            const auto keyEnd = decodeString (json, key, token);
            if (keyEnd == std::string::npos)
                return false;
            const auto colon = skipSpace (json, keyEnd);
            const auto value = colon < json.size() && json[colon] == ':' ? skipSpace (json, colon + 1) : json.size();
            if (value >= json.size() || json[value] != '"')
            {
                i = keyEnd;
                continue;
            }
            i = decodeString (json, value, render);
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
