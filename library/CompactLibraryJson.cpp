#include "library/CompactLibraryJson.h"

#include <string_view>

namespace tarvelo
{

std::string CompactLibraryJson::fromLibraryJson (const std::string& text)
{
    const std::string_view json (text);
    std::string out;
    out.reserve (json.size() * 4 / 5);

    for (std::size_t i = 0; i < json.size(); ++i)
    {
        const char c = json[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c != '"')
        {
            out += c;
            continue;
        }
        // A string literal, copied whole.
        auto end = i + 1;
        while (end < json.size() && json[end] != '"')
            end += json[end] == '\\' ? 2u : 1u;
        if (end >= json.size())
            return {};
        out.append (json.substr (i, end - i + 1));
        i = end;
    }
    return out;
}

} // namespace tarvelo
