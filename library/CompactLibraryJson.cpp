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

std::string CompactLibraryJson::gzippedFromLibraryJson (const std::string& json)
{
    // The text cut into pieces where a pack begins ("\r\n    {", which no string holds: the
    // writer escapes line breaks), each made compact and compressed side by side, and joined as
    // one deflate stream in one gzip member (as pigz does): the pieces' check sums combine into
    // the whole text's.
    const std::string_view text (json);
    const auto count = (std::size_t) piecesFor (text.size() * 4 / 5);
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0, i = 1; start < text.size(); ++i)
    {
        auto end = i < count ? text.find ("\r\n    {", std::max (start + 1, text.size() * i / count)) : text.size();
        end = std::min (end, text.size());
        pieces.push_back (text.substr (start, end - start));
        start = end;
    }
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
        piece.compact.reserve (pieces[i].size() * 4 / 5);
        const bool last = i + 1 == pieces.size();
        // Every piece after the first begins with a pack, inside the packs' array.
        if (! appendCompact (pieces[i], i == 0 ? 0 : 2, piece.compact) || (last && piece.compact.empty()))
            return;
        piece.done = deflatePiece (piece.compact, last, piece.packed);
        piece.sum = crc32 (
            crc32 (0L, nullptr, 0), reinterpret_cast<const Bytef*> (piece.compact.data()), (uInt) piece.compact.size());
        piece.size = piece.compact.size();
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

} // namespace tarvelo
