/*
 * Builds the library's JSON text by appending to one string, and decodes single string literals
 * back to UTF-8. The small helpers write each value in place, taking the indent of the line on
 * which their opening bracket stands, so nesting is only a matter of passing a deeper indent. The
 * whole document and the packs' summary share one layout: writeDocument lays out the root and
 * hands each pack to a callable that writes either its clips or their number. Single packs go
 * through the same helpers at the same depth, which is what lets LibraryPatch splice them into an
 * existing text.
 */
#include "library/LibraryJsonWriter.h"

#include "library/Utf8.h"

#include <juce_core/juce_core.h>

namespace tarvelo
{

namespace
{
constexpr const char* kNewLine = "\r\n"; // juce::OutputStream's default line break
// LibraryPatch finds packs by search texts with two and four spaces spelled out, so this step
// can't change without them.
constexpr int kIndentStep = 2;

// Callers put any comma before this, so separators end a line and never begin one.
void newLineAndIndent (std::string& out, int indent)
{
    out += kNewLine;
    out.append ((std::size_t) indent, ' ');
}

void appendInt (std::string& out, int value) { out += std::to_string (value); }

// One "name": value member of an object, with the separator the layout puts before it.
void member (std::string& out, int indent, bool first, const char* name)
{
    if (! first)
        out += ',';
    newLineAndIndent (out, indent);
    out += '"';
    out += name;
    out += "\": ";
}

// An absent value becomes null, while a present but empty text stays "", so a reader can tell the
// two apart.
void appendOptional (std::string& out, const std::optional<std::string>& text)
{
    if (text)
        LibraryJsonWriter::appendString (out, *text);
    else
        out += "null";
}

// The map is ordered by its int key, so 90 comes before 100 and equal contents give equal text.
// The keys are digits only and need no escaping. Unlike appendArray there is no shortcut for an
// empty map: the closing brace still goes on a line of its own.
void appendRenders (std::string& out, const std::map<int, std::string>& renders, int indent)
{
    out += '{';
    bool first = true;
    for (const auto& [bpm, path] : renders)
    {
        if (! first)
            out += ',';
        newLineAndIndent (out, indent + kIndentStep);
        out += '"';
        appendInt (out, bpm);
        out += "\": ";
        LibraryJsonWriter::appendString (out, path);
        first = false;
    }
    newLineAndIndent (out, indent);
    out += '}';
}

void appendElement (std::string& out, const Element& e, int indent)
{
    const auto inner = indent + kIndentStep;
    out += '{';
    member (out, inner, true, "name");
    LibraryJsonWriter::appendString (out, e.name);
    member (out, inner, false, "category");
    LibraryJsonWriter::appendString (out, e.category);
    member (out, inner, false, "subcategory");
    LibraryJsonWriter::appendString (out, e.subcategory);
    member (out, inner, false, "key");
    appendOptional (out, e.key);
    member (out, inner, false, "bpm");
    appendInt (out, e.bpm);
    member (out, inner, false, "device");
    LibraryJsonWriter::appendString (out, e.device);
    member (out, inner, false, "hasProjectFolder");
    out += e.hasProjectFolder ? "true" : "false";
    member (out, inner, false, "alcPath");
    LibraryJsonWriter::appendString (out, e.alcPath);
    member (out, inner, false, "renders");
    appendRenders (out, e.renders, inner);
    newLineAndIndent (out, indent);
    out += '}';
}

// Writes the items with their separators; appendItem gets the item's own indent and must write
// neither the line break before it nor a comma. An empty list closes on the same line, which is
// the form LibraryPatch looks for in a library without packs.
template <typename Item, typename AppendItem>
void appendArray (std::string& out, const std::vector<Item>& items, int indent, AppendItem appendItem)
{
    out += '[';
    if (items.empty())
    {
        out += ']';
        return;
    }

    for (std::size_t i = 0; i < items.size(); ++i)
    {
        if (i > 0)
            out += ',';
        newLineAndIndent (out, indent + kIndentStep);
        appendItem (out, items[i], indent + kIndentStep);
    }
    newLineAndIndent (out, indent);
    out += ']';
}

// A pack's own members around its clips: the whole clip list, or (for the packs' summary) only
// their number as "elementCount".
void appendPackWith (std::string& out, const Pack& p, int indent, bool withElements, std::size_t elementCount)
{
    const auto inner = indent + kIndentStep;
    out += '{';
    // The order of members matters: LibraryPatch expects "id" first in a pack and takes the first
    // "name" after it as the pack's own, before those of the clips.
    member (out, inner, true, "id");
    LibraryJsonWriter::appendString (out, p.id);
    member (out, inner, false, "name");
    LibraryJsonWriter::appendString (out, p.name);
    member (out, inner, false, "key");
    appendOptional (out, p.key);
    member (out, inner, false, "bpm");
    appendInt (out, p.bpm);
    member (out, inner, false, "version");
    LibraryJsonWriter::appendString (out, p.version);
    member (out, inner, false, "author");
    LibraryJsonWriter::appendString (out, p.author);
    member (out, inner, false, "checkedBy");
    LibraryJsonWriter::appendString (out, p.checkedBy);
    member (out, inner, false, "genre");
    LibraryJsonWriter::appendString (out, p.genre);
    member (out, inner, false, "coverPath");
    LibraryJsonWriter::appendString (out, p.coverPath);
    if (withElements)
    {
        member (out, inner, false, "elements");
        appendArray (out, p.elements, inner, appendElement);
    }
    else
    {
        member (out, inner, false, "elementCount");
        out += std::to_string (elementCount);
    }
    member (out, inner, false, "modified");
    out += std::to_string (p.modified);
    newLineAndIndent (out, indent);
    out += '}';
}

// The count of 0 is never written, since the clips themselves are.
void appendPack (std::string& out, const Pack& p, int indent) { appendPackWith (out, p, indent, true, 0); }
void appendPackSummary (std::string& out, const Pack& p, int indent)
{
    appendPackWith (out, p, indent, false, p.elements.size());
}

// Only sets the reserved capacity, so a wrong guess costs time or memory but can't change the
// text. The first render's path length stands for all the renders of a clip.
std::size_t estimatedSize (const Library& library)
{
    // About 1 kB per element with three renders; a close guess saves regrowing a large text.
    std::size_t size = 256 + library.rootPath.size();
    for (const auto& pack : library.packs)
    {
        size += 400;
        for (const auto& element : pack.elements)
            size += 360 + 2 * element.name.size() + element.alcPath.size() + element.renders.size() * 24
                    + (element.renders.empty() ? 0 : element.renders.size() * element.renders.begin()->second.size());
    }
    return size;
}
} // namespace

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

// Picks one to four bytes by the size of the code: 0xE9 gives C3 A9, and 0x1F600 gives F0 9F 98
// 80.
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

// Needs four hex digits from `at` on, in either case. On false, value may hold the digits read so
// far, so callers must not use it then.
bool readHex4 (std::string_view s, std::size_t at, unsigned& value)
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

} // namespace

// The character at `at` is taken to be the opening quote and is skipped unchecked. When npos is
// returned, out holds whatever was decoded before the break.
std::size_t LibraryJsonWriter::readString (std::string_view s, std::size_t at, std::string& out)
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
        // Steps onto the character after the backslash; a text that ends right there falls through
        // to npos.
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
                // Leaves i on the last hex digit, as the loop's own increment moves past it.
                i += 4;
                unsigned low = 0;
                if (code >= 0xD800 && code < 0xDC00 && i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u'
                    && readHex4 (s, i + 3, low) && low >= 0xDC00 && low < 0xE000)
                {
                    // For example D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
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

void LibraryJsonWriter::appendString (std::string& out, const std::string& text)
{
    if (! isWellFormedUtf8 (text))
    {
        // The literal comes back with its quotes, hence the return before any are added here.
        const auto literal = juce::JSON::toString (juce::var (juce::String::fromUTF8 (text.data(), (int) text.size())));
        out += literal.toStdString();
        return;
    }

    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Start of the text not yet copied. Plain characters are appended a run at a time: for a"b the
    // quote at 1 flushes a, writes its escape and sets this to 2, and b is copied after the loop.
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // Unsigned, so that the bytes of multi-byte characters count as 0x80 and above and are
        // copied, not taken for control characters.
        const auto c = (unsigned char) text[i];
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;

        out.append (text, runStart, i - runStart);
        runStart = i + 1;
        switch (c)
        {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
                break;
        }
    }
    // When the last character was escaped, runStart equals the size, which append accepts and adds
    // nothing.
    out.append (text, runStart, std::string::npos);
    out += '"';
}

namespace
{
// The root's members stand at indent 2, so appendArray calls appendOnePack with 4 and a pack's own
// members land at 6.
template <typename AppendPack>
std::string writeDocument (const Library& library, std::size_t sizeGuess, AppendPack appendOnePack)
{
    std::string out;
    out.reserve (sizeGuess);

    out += '{';
    member (out, kIndentStep, true, "rootPath");
    LibraryJsonWriter::appendString (out, library.rootPath);
    member (out, kIndentStep, false, "packs");
    appendArray (out, library.packs, kIndentStep, appendOnePack);
    newLineAndIndent (out, 0);
    out += '}';
    return out;
}
} // namespace

std::string LibraryJsonWriter::write (const Library& library)
{
    return writeDocument (library, estimatedSize (library), appendPack);
}

std::string LibraryJsonWriter::writePack (const Pack& pack)
{
    std::string out;
    // Twice the step is the indent writeDocument gives an item of the packs' array; at another
    // depth the spliced text would differ from a whole write.
    appendPack (out, pack, 2 * kIndentStep);
    return out;
}

std::string LibraryJsonWriter::writePackSummary (const Pack& pack)
{
    std::string out;
    appendPackSummary (out, pack, 2 * kIndentStep);
    return out;
}

std::string LibraryJsonWriter::writePacks (const Library& library, const std::vector<std::size_t>& elementCounts)
{
    // Counts the packs written so far. The lambda holds it by reference, so it advances even
    // though the callable is passed on by value, and it matches counts to packs because
    // appendArray goes through them in order.
    std::size_t next = 0;
    return writeDocument (library,
                          256 + library.rootPath.size() + 400 * library.packs.size(),
                          [&] (std::string& out, const Pack& p, int indent)
                          {
                              // A list shorter than the packs is allowed: packs beyond its end
                              // show the number of clips they hold themselves.
                              const auto count = next < elementCounts.size() ? elementCounts[next] : p.elements.size();
                              ++next;
                              appendPackWith (out, p, indent, false, count);
                          });
}

std::string LibraryJsonWriter::writePacks (const Library& library)
{
    return writeDocument (library, 256 + library.rootPath.size() + 400 * library.packs.size(), appendPackSummary);
}

} // namespace tarvelo
