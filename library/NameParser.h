#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvelo
{

/**
    The grammar of the library's names: pack folders, clip files, preview
    renders and metadata files. Names are cut into tokens at '_' (empty tokens
    vanish, tokens are not trimmed) and read against four fixed vocabularies,
    compared byte for byte and case-sensitively.

    Stateless: every operation is static, opens no file, writes no log line and
    never fails; a name that does not fit leaves fields empty. The vocabularies
    are constants, so every operation may run on any thread at once. The unit
    depends on the C++ library only, so that it can be fuzzed on its own.

    Numbers: a token is a number when it is non-empty, every byte is an ASCII
    digit, and its value (leading zeros allowed) fits a 32-bit signed integer.
    A longer run of digits, such as 99999999999, is an ordinary word: it is no
    tempo, so a pack named with it is not accepted, a render named with it
    belongs to no clip, and in a clip name it stays part of the subcategory.
    That keeps the value exact (no wrap-around, no clamping to a tempo nobody
    wrote) and never stops a scan.
*/
class NameParser
{
public:
    struct PackNameInfo
    {
        std::string id;
        std::string name;
        std::optional<std::string> key;
        std::int32_t bpm = 0;
        std::string version;
    };

    struct ElementNameInfo
    {
        std::string name;
        std::string category;
        std::string subcategory;
        std::optional<std::string> key;
        std::int32_t bpm = 0;
        std::string device;
    };

    /** The non-empty runs of text between separators, in order. */
    static std::vector<std::string> split (const std::string& text, char separator);

    /** Whether the token is one of the 29 known musical keys (Am, Bb, Fsm, ...). */
    static bool isKnownKey (const std::string& token);

    /** Whether the token is one of Drums, Kick, Perc, Bass, Synth, FX, Vox. */
    static bool isKnownCategory (const std::string& token);

    /** The value of a number token (see the class notes), or nothing. */
    static std::optional<std::int32_t> parseNumber (const std::string& token);

    /** The device named by the tokens ending at index last ("Drum Rack", "Operator", ...)
        or an empty string; moves last down past the device's tokens (a device that is token 0
        leaves last at std::size_t (-1), i.e. nothing unclaimed). An index outside the tokens
        gives an empty string. */
    static std::string parseDevice (const std::vector<std::string>& tokens, std::size_t& last);

    /** Name, key, tempo and version of a pack folder name such as "Night Drive_Am_124_1_2". */
    static PackNameInfo parsePack (const std::string& folderName);

    /** Category, subcategory, key, tempo and device of a clip name (without extension). */
    static ElementNameInfo parseElement (const std::string& clipName);

    /** The name without one trailing ".mp3", ".ogg", ".mp4" or ".wav" (exact case, name of
        at least 5 characters); otherwise the name unchanged. */
    static std::string removeRenderExtension (const std::string& fileName);

    /** The name of the clip a render file belongs to: the name without extension and
        without its "_<tempo>" ending, or the name without extension when there is none. */
    static std::string renderBaseName (const std::string& renderFileName);

    /** The tempo of a render file ("Pad_120.ogg" gives 120), or -1. */
    static int parseRenderBpm (const std::string& renderFileName);

    /** (key, value) of a metadata file name such as "_Author_Studio_North.txt" (value
        "Studio North"), or two empty strings when the name does not start with '_'. */
    static std::pair<std::string, std::string> parseMetadataFile (const std::string& fileName);
};

} // namespace tarvelo
