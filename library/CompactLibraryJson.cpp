#include "library/CompactLibraryJson.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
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
// it: ended on a byte boundary by a sync flush, or by the stream's end for the last piece. Fed a
// slice at a time and written through a small buffer: a thread that compresses a piece of tens
// of megabytes allocates little more than its output (glibc keeps a thread's large freed
// blocks in that thread's arena, beyond the reach of malloc_trim).
class PieceDeflater
{
public:
    PieceDeflater() { started = deflateInit2 (&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~PieceDeflater()
    {
        if (started)
            deflateEnd (&stream);
    }

    // flush: Z_NO_FLUSH, Z_SYNC_FLUSH (a piece's end) or Z_FINISH (the last piece's).
    bool add (std::string_view text, int flush)
    {
        if (! started)
            return false;
        if (! text.empty()) // (crc32 of a null pointer starts a sum anew)
            sum = crc32 (sum, reinterpret_cast<const Bytef*> (text.data()), (uInt) text.size());
        size += text.size();
        stream.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (text.data()));
        stream.avail_in = (uInt) text.size();
        std::array<Bytef, 65536> buffer;
        for (;;)
        {
            stream.next_out = buffer.data();
            stream.avail_out = (uInt) buffer.size();
            const auto result = deflate (&stream, flush);
            if (result == Z_STREAM_ERROR)
                return false;
            packed.append (reinterpret_cast<const char*> (buffer.data()), buffer.size() - stream.avail_out);
            if (flush == Z_FINISH ? result == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0)
                return true;
        }
    }

    std::string packed;
    uLong sum = crc32 (0L, nullptr, 0);
    std::size_t size = 0; // of the text fed

private:
    z_stream stream {};
    bool started = false;

    PieceDeflater (const PieceDeflater&) = delete;
    PieceDeflater& operator= (const PieceDeflater&) = delete;
};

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
// The pieces joined as one deflate stream in one gzip member (as pigz does), each compressed on
// a thread of its own without the ones before it: the pieces' check sums combine into the whole
// text's. feed (i, deflater) gives piece i's text to the deflater a slice at a time (false when
// it cannot), without its end.
template <typename Feed>
std::string gzipPieces (std::size_t count, const Feed& feed)
{
    if (count == 0)
        return {};

    struct Piece
    {
        std::unique_ptr<PieceDeflater> deflater;
        bool done = false;
    };
    std::vector<Piece> made (count);
    const auto work = [&] (std::size_t i)
    {
        auto& piece = made[i];
        piece.deflater = std::make_unique<PieceDeflater>();
        const bool last = i + 1 == count;
        if (! feed (i, *piece.deflater) || (last && piece.deflater->size == 0))
            return;
        piece.done = piece.deflater->add ({}, last ? Z_FINISH : Z_SYNC_FLUSH);
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < count; ++i)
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

    std::size_t total = 18;
    for (const auto& piece : made)
        total += piece.deflater->packed.size();
    std::string out;
    out.reserve (total);
    out.append ("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\x03", 10); // deflate, fastest, Unix
    uLong crc = crc32 (0L, nullptr, 0);
    std::uint64_t length = 0;
    for (auto& piece : made)
    {
        if (! piece.done)
            return {};
        out += piece.deflater->packed;
        crc = crc32_combine (crc, piece.deflater->sum, (z_off_t) piece.deflater->size);
        length += piece.deflater->size;
        piece.deflater.reset();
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

// The slices a piece is fed in: about a megabyte each.
constexpr std::size_t kSliceBytes = 1u << 20;
} // namespace

std::string CompactLibraryJson::gzippedFromLibraryJson (const std::string& json)
{
    // The text cut into pieces where a pack begins ("\r\n    {", which no string holds: the
    // writer escapes line breaks), each made compact a slice at a time and compressed side by side.
    constexpr std::string_view packStart = "\r\n    {";
    const std::string_view text (json);
    const auto pieces = cutAt (text, packStart, (std::size_t) piecesFor (text.size() * 4 / 5));
    return gzipPieces (pieces.size(),
                       [&] (std::size_t i, PieceDeflater& deflater)
                       {
                           std::string compact;
                           compact.reserve (kSliceBytes + kSliceBytes / 4);
                           const auto slices = cutAt (pieces[i], packStart, pieces[i].size() / kSliceBytes + 1);
                           for (std::size_t s = 0; s < slices.size(); ++s)
                           {
                               compact.clear();
                               // Every slice but the text's first begins with a pack, inside the packs' array.
                               if (! appendCompact (slices[s], i == 0 && s == 0 ? 0 : 2, compact)
                                   || ! deflater.add (compact, Z_NO_FLUSH))
                                   return false;
                           }
                           return true;
                       });
}

std::string CompactLibraryJson::gzipped (const std::string& compact)
{
    const std::string_view text (compact);
    const auto pieces = cutAt (text, "\n", (std::size_t) piecesFor (text.size()));
    return gzipPieces (pieces.size(),
                       [&] (std::size_t i, PieceDeflater& deflater)
                       {
                           for (std::size_t at = 0; at < pieces[i].size(); at += kSliceBytes)
                               if (! deflater.add (pieces[i].substr (at, kSliceBytes), Z_NO_FLUSH))
                                   return false;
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
