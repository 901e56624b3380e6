#include "library/CompactLibraryJson.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>
#include <zlib.h>

namespace tarvelo
{

namespace
{
// The compact form of a stretch of the library JSON that begins at the given depth of objects
// and arrays outside any string; false when it ends inside a string.
bool appendCompact (std::string_view json, int depth, std::string& out)
{
    // Depth of the objects and arrays around the current place: the packs are the objects
    // at depth 2, in the root object's "packs" array.
    for (std::size_t i = 0; i < json.size(); ++i)
    {
        const char c = json[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c != '"')
        {
            if (c == '}' || c == ']')
                --depth;
            if ((c == '{' && depth == 2) || (c == ']' && depth == 1))
                out += '\n';
            if (c == '{' || c == '[')
                ++depth;
            out += c;
            continue;
        }
        // A string literal, copied whole.
        auto end = i + 1;
        while (end < json.size() && json[end] != '"')
            end += json[end] == '\\' ? 2u : 1u;
        if (end >= json.size())
            return false;
        out.append (json.substr (i, end - i + 1));
        i = end;
    }
    return true;
}
} // namespace

std::string CompactLibraryJson::fromLibraryJson (const std::string& text)
{
    std::string out;
    out.reserve (text.size() * 4 / 5);
    if (! appendCompact (text, 0, out))
        return {};
    return out;
}

namespace
{
// One piece of the text as raw deflate data (no header), compressed without the pieces before
// it: ended on a byte boundary by a sync flush, or by the stream's end for the last piece.
bool deflatePiece (std::string_view piece, bool last, std::string& out)
{
    z_stream stream {};
    if (deflateInit2 (&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out.resize (deflateBound (&stream, (uLong) piece.size()) + 16);
    stream.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (piece.data()));
    stream.avail_in = (uInt) piece.size();
    stream.next_out = reinterpret_cast<Bytef*> (out.data());
    stream.avail_out = (uInt) out.size();
    const auto result = deflate (&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool done = last ? result == Z_STREAM_END : (result == Z_OK && stream.avail_in == 0);
    out.resize (stream.total_out);
    deflateEnd (&stream);
    return done;
}

void appendLittleEndian (std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += (char) ((value >> (8 * i)) & 0xff);
}
} // namespace

int CompactLibraryJson::piecesFor (std::size_t bytes)
{
    // A piece of less than a few megabytes is not worth a thread; the pieces share nothing, which
    // costs a few hundred bytes each.
    constexpr std::size_t kSmallestPiece = 4 * 1024 * 1024;
    const auto cores = (std::size_t) std::clamp (std::thread::hardware_concurrency(), 1u, 4u);
    return (int) std::clamp<std::size_t> (bytes / kSmallestPiece, 1, cores);
}

namespace
{
// The pieces joined as one deflate stream in one gzip member (as pigz does), each made by
// compact (into the string given, false when it fails) and compressed on a thread of its own
// without the ones before it: the pieces' check sums combine into the whole text's.
template <typename Compact>
std::string gzipPieces (const std::vector<std::string_view>& pieces, const Compact& compact)
{
    if (pieces.empty())
        return {};

    struct Piece
    {
        std::string compact, packed;
        uLong sum = 0;
        std::size_t size = 0; // of the compact text
        bool done = false;
    };
    std::vector<Piece> made (pieces.size());
    const auto work = [&] (std::size_t i)
    {
        auto& piece = made[i];
        const bool last = i + 1 == pieces.size();
        std::string_view text;
        if (! compact (i, piece.compact, text) || (last && text.empty()))
            return;
        piece.done = deflatePiece (text, last, piece.packed);
        piece.sum = crc32 (crc32 (0L, nullptr, 0), reinterpret_cast<const Bytef*> (text.data()), (uInt) text.size());
        piece.size = text.size();
        std::string().swap (piece.compact);
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < pieces.size(); ++i)
    {
        try
        {
            helpers.emplace_back (work, i);
        }
        catch (const std::system_error&)
        {
            work (i); // no thread to be had: this one compresses it
        }
    }
    work (0);
    for (auto& helper : helpers)
        helper.join();

    std::string out ("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\x03", 10); // deflate, fastest, Unix
    uLong crc = crc32 (0L, nullptr, 0);
    std::uint64_t length = 0;
    for (const auto& piece : made)
    {
        if (! piece.done)
            return {};
        out += piece.packed;
        crc = crc32_combine (crc, piece.sum, (z_off_t) piece.size);
        length += piece.size;
    }
    appendLittleEndian (out, (std::uint32_t) crc);
    appendLittleEndian (out, (std::uint32_t) length); // gzip keeps the length modulo 2^32
    return out;
}

// The text cut into count pieces, each after the first beginning with separator.
std::vector<std::string_view> cutAt (std::string_view text, std::string_view separator, std::size_t count)
{
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0, i = 1; start < text.size(); ++i)
    {
        auto end = i < count ? text.find (separator, std::max (start + 1, text.size() * i / count)) : text.size();
        end = std::min (end, text.size());
        pieces.push_back (text.substr (start, end - start));
        start = end;
    }
    return pieces;
}
} // namespace

std::string CompactLibraryJson::gzippedFromLibraryJson (const std::string& json)
{
    // The text cut into pieces where a pack begins ("\r\n    {", which no string holds: the
    // writer escapes line breaks), each made compact and compressed side by side.
    const std::string_view text (json);
    const auto pieces = cutAt (text, "\r\n    {", (std::size_t) piecesFor (text.size() * 4 / 5));
    return gzipPieces (pieces,
                       [&] (std::size_t i, std::string& compact, std::string_view& made)
                       {
                           compact.reserve (pieces[i].size() * 4 / 5);
                           // Every piece after the first begins with a pack, inside the packs' array.
                           if (! appendCompact (pieces[i], i == 0 ? 0 : 2, compact))
                               return false;
                           made = compact;
                           return true;
                       });
}

std::string CompactLibraryJson::gzipped (const std::string& compact)
{
    const std::string_view text (compact);
    const auto pieces = cutAt (text, "\n", (std::size_t) piecesFor (text.size()));
    return gzipPieces (pieces,
                       [&] (std::size_t i, std::string&, std::string_view& made)
                       {
                           made = pieces[i];
                           return true;
                       });
}

std::string CompactLibraryJson::gunzip (const std::string& gzip)
{
    z_stream stream {};
    if (inflateInit2 (&stream, 16 + 15) != Z_OK)
        return {};
    std::string out;
    // The member ends with the text's length (modulo 2^32): a first guess at the size.
    if (gzip.size() >= 18)
    {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= (std::uint32_t) (unsigned char) gzip[gzip.size() - 4 + (std::size_t) i] << (8 * i);
        out.reserve (length);
    }
    stream.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (gzip.data()));
    stream.avail_in = (uInt) gzip.size();
    int result = Z_OK;
    while (result == Z_OK)
    {
        const auto used = out.size();
        out.resize (std::max<std::size_t> (out.capacity(), used + 65536));
        stream.next_out = reinterpret_cast<Bytef*> (out.data() + used);
        stream.avail_out = (uInt) std::min<std::size_t> (out.size() - used, 1u << 30);
        result = inflate (&stream, Z_NO_FLUSH);
        out.resize (used + ((std::size_t) (reinterpret_cast<char*> (stream.next_out) - (out.data() + used))));
    }
    inflateEnd (&stream);
    if (result != Z_STREAM_END)
        return {};
    return out;
}

namespace
{
struct TextOut
{
    std::string& out;
    void text (std::string_view t) { out.append (t); }
    void newLine (int depth)
    {
        out += "\r\n";
        out.append ((std::size_t) (2 * depth), ' ');
    }
};

struct SizeOut
{
    std::size_t size = 0;
    void text (std::string_view t) { size += t.size(); }
    void newLine (int depth) { size += 2 + (std::size_t) (2 * depth); }
};

// The library JSON's layout of a compact text that begins at the given depth; false when it
// ends inside a string.
template <typename Out>
bool layOut (std::string_view compact, int depth, Out& out)
{
    const auto size = compact.size();
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (std::size_t i = 0; i < size; ++i)
    {
        const char c = compact[i];
        if (isSpace (c))
            continue;
        switch (c)
        {
            case '"':
            {
                auto end = i + 1;
                while (end < size && compact[end] != '"')
                    end += compact[end] == '\\' ? 2u : 1u;
                if (end >= size)
                    return false;
                out.text (compact.substr (i, end - i + 1));
                i = end;
                break;
            }
            case '{':
            case '[':
            {
                auto next = i + 1;
                while (next < size && isSpace (compact[next]))
                    ++next;
                if (next < size && compact[next] == (c == '{' ? '}' : ']'))
                {
                    // An empty object keeps a line of its own, an empty array does not.
                    if (c == '{')
                    {
                        out.text ("{");
                        out.newLine (depth);
                        out.text ("}");
                    }
                    else
                        out.text ("[]");
                    i = next;
                    break;
                }
                out.text (compact.substr (i, 1));
                out.newLine (++depth);
                break;
            }
            case '}':
            case ']':
                depth = std::max (0, depth - 1);
                out.newLine (depth);
                out.text (compact.substr (i, 1));
                break;
            case ',':
                out.text (",");
                out.newLine (depth);
                break;
            case ':':
                out.text (": ");
                break;
            default:
                out.text (compact.substr (i, 1));
                break;
        }
    }
    return true;
}
} // namespace

std::string CompactLibraryJson::toLibraryJson (const std::string& compact)
{
    std::string text;
    text.reserve (compact.size() + compact.size() / 4);
    TextOut out { text };
    if (! layOut (compact, 0, out))
        return {};
    return text;
}

std::size_t CompactLibraryJson::libraryJsonSize (std::string_view compact, int depth)
{
    SizeOut out;
    return layOut (compact, depth, out) ? out.size : 0;
}

std::string CompactLibraryJson::packLine (const std::string& packText)
{
    // Begun deeper than a pack's depth, so that no line break is put in.
    std::string out;
    out.reserve (packText.size() * 4 / 5);
    if (! appendCompact (packText, 3, out))
        return {};
    return out;
}

} // namespace tarvelo
