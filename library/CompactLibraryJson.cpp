#include "library/CompactLibraryJson.h"

#include <string_view>
#include <vector>

namespace tarvelo
{

namespace
{
bool isJsonSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the string literal that starts at json[at] (a quote): the index of its
// closing quote, or npos.
std::size_t endOfString (std::string_view json, std::size_t at)
{
    for (auto i = at + 1; i < json.size(); ++i)
    {
        if (json[i] == '\\')
            ++i;
        else if (json[i] == '"')
            return i;
    }
    return std::string_view::npos;
}
} // namespace

std::string CompactLibraryJson::fromLibraryJson (const std::string& text)
{
    const std::string_view json (text);
    std::string out;
    out.reserve (json.size() * 2 / 3);

    // The folder as the document writes it (escaped as in every path), with the "/" after it.
    std::string rootPrefix;
    std::string_view lastKey; // the member name whose value comes next
    bool afterColon = false;
    // One entry per open object or array: whether it is a "renders" object, whose values
    // are all paths.
    std::vector<bool> inRenders;

    for (std::size_t i = 0; i < json.size(); ++i)
    {
        const char c = json[i];
        if (isJsonSpace (c))
            continue;

        if (c != '"')
        {
            if (c == '{' || c == '[')
                inRenders.push_back (c == '{' && afterColon && lastKey == "renders");
            else if ((c == '}' || c == ']') && ! inRenders.empty())
                inRenders.pop_back();
            afterColon = c == ':';
            out += c;
            continue;
        }

        const auto end = endOfString (json, i);
        if (end == std::string_view::npos)
            return {};
        const auto content = json.substr (i + 1, end - i - 1);

        // A member name: the next token is its colon.
        auto next = end + 1;
        while (next < json.size() && isJsonSpace (json[next]))
            ++next;
        if (next < json.size() && json[next] == ':' && ! afterColon)
        {
            lastKey = content;
            out.append (json.substr (i, end - i + 1));
            i = end;
            continue;
        }

        const bool isValue = afterColon;
        afterColon = false;
        if (isValue && lastKey == "rootPath" && inRenders.size() == 1 && rootPrefix.empty())
            rootPrefix = std::string (content) + "/";

        const bool isPath =
            isValue && ((! inRenders.empty() && inRenders.back()) || lastKey == "alcPath" || lastKey == "coverPath");
        if (isPath && rootPrefix.size() > 1 && content.size() > rootPrefix.size()
            && content.substr (0, rootPrefix.size()) == rootPrefix)
        {
            out += "\"~/";
            out.append (content.substr (rootPrefix.size()));
            out += '"';
        }
        else
            out.append (json.substr (i, end - i + 1));
        i = end;
    }
    return out;
}

} // namespace tarvelo
