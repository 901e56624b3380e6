/*
 * Finds clips in JSON by walking its strings from quote to quote. An "alcPath" value is held until
 * a "renders" object follows, whose first member completes the pair for the visitor; brackets and
 * nesting are not tracked. The gzip path inflates into a piece of fixed size, gathers lines from
 * the pieces and hands each line after the first to the same walk, so the places it reports count
 * from that line's start.
 */
#include "analysis/LibraryClips.h"

#include "library/LibraryJsonWriter.h"

#include <zlib.h>

#include <algorithm>

namespace tarvelo
{

namespace
{
// Gives s.size() when nothing but space is left, so callers compare the result with the size
// before they index.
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
            // For an empty renders object this is the closing brace, and the walk goes on from
            // there. The held alcPath makes no visit of its own and is overwritten by the next
            // one.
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
            // One visit per alcPath at most: the flag is cleared below, so a renders object with
            // no new alcPath before it is passed over.
            if (haveClip)
                visit (alcPath, alcPathAt, render, value);
            haveClip = false;
            continue;
        }
        // Steps past the key alone, so a value that is an object or an array is walked too.
        i = end;
    }
    return true;
}

bool LibraryClips::forEachInCompactGzip (const std::string& gzip, std::string& rootPath, const Visitor& visit)
{
    rootPath.clear();
    z_stream stream {};
    // 15 asks for the largest window (32 KB), and the added 16 makes zlib expect a gzip wrapper.
    if (inflateInit2 (&stream, 16 + 15) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (gzip.data()));
    // avail_in is narrower than size_t, so the input is handed over at most 1 GiB at a time and
    // refilled in the loop.
    stream.avail_in = (uInt) std::min<std::size_t> (gzip.size(), 1u << 30);
    const char* const inEnd = gzip.data() + gzip.size();

    bool whole = true, first = true;
    std::string line; // the line being gathered, kept between pieces
    const auto lineEnded = [&]
    {
        // A line that ends inside a string makes the result false, but later lines are still
        // visited: forEach is called before whole is looked at.
        if (first)
        {
            // {"rootPath":"<folder>","packs":[
            first = false;
            // The 11 below is the length of the key with its two quotes and its colon.
            const auto key = line.find ("\"rootPath\":");
            if (key != std::string::npos)
                rootPath = stringAt (line, key + 11).value_or (std::string());
        }
        else
            whole = forEach (line, visit) && whole;
        line.clear();
    };

    std::string piece (1u << 20, '\0');
    int result = Z_OK;
    while (result == Z_OK)
    {
        if (stream.avail_in == 0)
            stream.avail_in =
                (uInt) std::min<std::size_t> ((std::size_t) (inEnd - (const char*) stream.next_in), 1u << 30);
        stream.next_out = reinterpret_cast<Bytef*> (piece.data());
        stream.avail_out = (uInt) piece.size();
        result = inflate (&stream, Z_NO_FLUSH);
        const auto made = piece.size() - stream.avail_out;
        for (std::size_t at = 0; at < made;)
        {
            const auto end = std::find (piece.begin() + (long) at, piece.begin() + (long) made, '\n');
            // A line cut by the end of the piece stays in line, and the next piece is appended to
            // it.
            line.append (piece.data() + at, (std::size_t) (end - (piece.begin() + (long) at)));
            at = (std::size_t) (end - piece.begin());
            if (at < made)
            {
                lineEnded();
                ++at;
            }
        }
        if (made == 0 && result == Z_OK && stream.avail_in == 0)
            break; // the input ended before the stream did
    }
    inflateEnd (&stream);
    // The last line may have no newline after it.
    if (! line.empty())
        lineEnded();
    return whole && result == Z_STREAM_END;
}

} // namespace tarvelo
