/*
 * Turns the bytes of a tuning file into checked values in two separate stages. readTextFile and
 * asText produce UTF-8 text, and readScale and readKeyboardMap parse such text into a definition.
 * Both parsers split it with contentLines, set blank lines aside and convert the first word of
 * each remaining value line through the small number readers. The first failure ends the work
 * through refuse, so a caller gets a complete definition or none. Bytes in Latin-1 must go through
 * asText first, because the parsers accept UTF-8 alone.
 */
#include "io/ScalaFileReader.h"

#include "io/RegularFile.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

namespace
{
// Returning nullopt lets one return statement both store the reason and leave a function of any
// optional type. The caller's string is written on failure only, so after a success it still holds
// whatever was there before.
std::nullopt_t refuse (std::string* reason, const std::string& why)
{
    if (reason != nullptr)
        *reason = why;
    return std::nullopt;
}

bool isBlank (char c)
{
    return c == ' ' || c == '\t';
}

// The file's lines without their ends, "\r\n", "\n" or a lone "\r" alike, and with the comment lines
// ("!" first) left out. `lineNumbers` keeps each one's place in the file for the reasons.
struct Lines
{
    // These views point into the text given to contentLines, so that text must outlive them. Both
    // vectors grow together, and the same index fits both.
    std::vector<std::string_view> text;
    std::vector<int> lineNumbers;
};

Lines contentLines (std::string_view text)
{
    Lines lines;
    int lineNumber = 0;
    std::size_t start = 0;
    // The comparison includes the end itself, so text that finishes with a line end yields one
    // more, empty line, and empty text yields a single empty line.
    while (start <= text.size())
    {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        ++lineNumber;
        const auto line = text.substr (start, end - start);
        // Only a "!" in the very first column marks a comment; with a blank before it the line is
        // content. An empty line is kept, since it may be a scale's description.
        if (line.empty() || line[0] != '!')
        {
            lines.text.push_back (line);
            lines.lineNumbers.push_back (lineNumber);
        }
        if (end >= text.size())
            break;
        // "\r\n" is stepped over as one end. Taken as two, it would add an empty line after each
        // real one and double the line numbers in the reasons.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

std::string_view trimmed (std::string_view line)
{
    while (!line.empty() && isBlank (line.front()))
        line.remove_prefix (1);
    while (!line.empty() && isBlank (line.back()))
        line.remove_suffix (1);
    return line;
}

// The first word of a line: what the formats read; anything after it is a remark.
std::string_view firstWord (std::string_view line)
{
    line = trimmed (line);
    std::size_t end = 0;
    while (end < line.size() && !isBlank (line[end]))
        ++end;
    return line.substr (0, end);
}

// A whole number written in decimal digits (and a leading minus), within [lowest, highest].
std::optional<long long> readWhole (std::string_view word, long long lowest, long long highest)
{
    long long value = 0;
    const auto* last = word.data() + word.size();
    // from_chars ignores the locale and skips no blanks. It stops at the first character that does
    // not fit, so comparing end with last refuses "12a", and a number too large for the type comes
    // back as an error.
    const auto [end, error] = std::from_chars (word.data(), last, value);
    if (word.empty() || error != std::errc() || end != last || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// A decimal number with a point or an exponent, finite; a leading '+' is allowed.
std::optional<double> readDecimal (std::string_view word)
{
    // from_chars takes no leading plus, so one is removed here. "+-5" keeps its plus and is
    // therefore refused, as is "++5", which still has one left.
    if (word.size() > 1 && word[0] == '+' && word[1] != '-')
        word.remove_prefix (1);
    double value = 0.0;
    const auto* last = word.data() + word.size();
    const auto [end, error] = std::from_chars (word.data(), last, value, std::chars_format::general);
    // from_chars also reads "inf" and "nan" as numbers, hence the test for a finite value.
    if (word.empty() || error != std::errc() || end != last || !std::isfinite (value))
        return std::nullopt;
    return value;
}

std::string quoted (std::string_view word)
{
    constexpr std::size_t longest = 24;
    std::string text (1, '"');
    text.append (word.substr (0, longest));
    text.append (word.size() > longest ? "...\"" : "\"");
    return text;
}

std::string atLine (int lineNumber)
{
    return "line " + std::to_string (lineNumber) + ": ";
}

// One degree of a scale in cents: a number with a point is cents, anything else a ratio "p/q" or a
// whole number "p" of positive integers.
std::optional<double> readDegree (std::string_view word, std::string& why)
{
    // Both notations end in this check, with the limit itself allowed in either direction.
    const auto inRange = [&why] (double cents) -> std::optional<double>
    {
        if (std::abs (cents) > ScalaFileReader::maxDegreeCents)
        {
            why = "lies more than 20 octaves from the unison";
            return std::nullopt;
        }
        return cents;
    };

    // The point alone decides the notation: "2.0" is two cents, while "2" is the ratio 2/1, or
    // 1200 cents. "3.0/2" counts as cents and fails at the slash.
    if (word.find ('.') != std::string_view::npos)
    {
        const auto cents = readDecimal (word);
        if (!cents.has_value())
        {
            why = quoted (word) + " is not a number of cents";
            return std::nullopt;
        }
        return inRange (*cents);
    }

    // Tested before the digits are read so that the reason can name the sign. A minus after the
    // slash, as in "3/-2", falls to the general refusal below.
    if (!word.empty() && word[0] == '-')
    {
        why = "the ratio " + quoted (word) + " is negative";
        return std::nullopt;
    }
    const auto slash = word.find ('/');
    // Without a slash, find returns npos and substr takes the whole word, giving a denominator of
    // 1. "3/" leaves an empty denominator and "3/2/1" leaves "2/1"; readWhole refuses both.
    const auto numeratorText = word.substr (0, slash);
    const auto denominatorText = slash == std::string_view::npos ? std::string_view ("1") : word.substr (slash + 1);
    // 18 digits and fewer fit exactly; larger ratios are no interval anyone tunes to.
    constexpr long long largest = 999999999999999999LL;
    // Zero is let through here so that it gets its own reason below, before a logarithm of it
    // could be taken.
    const auto numerator = readWhole (numeratorText, 0, largest);
    const auto denominator = readWhole (denominatorText, 0, largest);
    if (!numerator.has_value() || !denominator.has_value())
    {
        why = quoted (word) + " is neither cents (with a point) nor a ratio of whole numbers";
        return std::nullopt;
    }
    if (*numerator == 0 || *denominator == 0)
    {
        why = "the ratio " + quoted (word) + " has a zero in it";
        return std::nullopt;
    }
    // For 3/2 this is 1200 * (1.58496 - 1), about 701.955 cents; 1/2 gives -1200. Eighteen digits
    // over 1 would come to more than 71000 cents, so ratios need the range check too.
    return inRange (1200.0 * (std::log2 ((double) *numerator) - std::log2 ((double) *denominator)));
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isUtf8 (std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size())
    {
        const auto lead = (unsigned char) bytes[i];
        int following = 0;
        unsigned int codePoint = 0;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        // 0xc0 and 0xc1 could only begin overlong forms, and leads above 0xf4 only code points
        // past U+10FFFF, so neither is in these ranges.
        if (lead >= 0xc2 && lead <= 0xdf)
            following = 1, codePoint = lead & 0x1fu;
        else if (lead >= 0xe0 && lead <= 0xef)
            following = 2, codePoint = lead & 0x0fu;
        else if (lead >= 0xf0 && lead <= 0xf4)
            following = 3, codePoint = lead & 0x07u;
        else
            return false;
        // The last byte needed is at i + following, which must lie inside the text; a sequence cut
        // off at the end is refused before it is read.
        if (i + (std::size_t) following >= bytes.size())
            return false;
        for (int k = 1; k <= following; ++k)
        {
            const auto next = (unsigned char) bytes[i + (std::size_t) k];
            if ((next & 0xc0u) != 0x80u)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }
        // Indexed by the number of following bytes; entry 0 is a filler. The bytes e0 80 80 decode
        // to 0, below 0x800, and are refused as overlong, while ed a0 80 gives the surrogate
        // 0xd800.
        const unsigned int smallest[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[following] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += (std::size_t) following + 1;
    }
    return true;
}

// A character the state document cannot carry, or that no tuning file holds.
bool isControl (unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f;
}
} // namespace

std::optional<std::string> ScalaFileReader::asText (std::string_view bytes, std::string* reason)
{
    if (bytes.size() > maxFileBytes)
        return refuse (reason, "larger than " + std::to_string (maxFileBytes / 1024) + " KB, more than any tuning file holds");
    // Runs before the encoding is judged, so the Latin-1 fallback cannot turn binary data into
    // text. Plain English in UTF-16 is refused here as well, because of its zero bytes.
    for (const char c : bytes)
        if (isControl ((unsigned char) c))
            return refuse (reason, "it holds control characters: not a text file");
    if (isUtf8 (bytes))
        return std::string (bytes);

    // Each Latin-1 byte is its own code point, so those from 0x80 up become two UTF-8 bytes: 0xe9
    // gives 0xc3 0xa9. Twice the input is thus the most space needed.
    std::string text;
    text.reserve (bytes.size() * 2);
    for (const char c : bytes)
    {
        const auto byte = (unsigned char) c;
        if (byte < 0x80)
            text += c;
        else
        {
            text += (char) (0xc0 | (byte >> 6));
            text += (char) (0x80 | (byte & 0x3f));
        }
    }
    return text;
}

std::optional<ScaleDefinition> ScalaFileReader::readScale (std::string_view text, std::string* reason)
{
    std::string why;
    // asText also succeeds on Latin-1 bytes, so its success does not prove UTF-8 and the second
    // test is needed. In that case why is still empty, which selects the message.
    if (!asText (text, &why).has_value() || !isUtf8 (text))
        return refuse (reason, why.empty() ? "it is not UTF-8 text" : why);

    const auto lines = contentLines (text);
    if (lines.text.empty())
        return refuse (reason, "it has no description line");

    ScaleDefinition scale;
    // The first line that is no comment is the description even when blank, so the search for the
    // count starts at the line after it.
    scale.description = std::string (trimmed (lines.text[0]));

    // After the description, blank lines carry nothing.
    std::vector<std::size_t> filled;
    for (std::size_t i = 1; i < lines.text.size(); ++i)
        if (!trimmed (lines.text[i]).empty())
            filled.push_back (i);
    if (filled.empty())
        return refuse (reason, "it has no line with the number of degrees");

    const auto countWord = firstWord (lines.text[filled[0]]);
    const auto count = readWhole (countWord, 1, maxDegrees);
    if (!count.has_value())
        return refuse (reason, atLine (lines.lineNumbers[filled[0]]) + "the number of degrees " + quoted (countWord) +
                                   " is not a whole number from 1 to " + std::to_string (maxDegrees));

    // The count's own line is taken off. Extra non-blank lines after the degrees count as degrees
    // too, so a count of 12 followed by 13 such lines is refused.
    const auto given = filled.size() - 1;
    if (given != (std::size_t) *count)
        return refuse (reason, "it says " + std::to_string (*count) + " degrees but holds " + std::to_string (given));

    for (std::size_t k = 1; k < filled.size(); ++k)
    {
        const auto line = filled[k];
        const auto cents = readDegree (firstWord (lines.text[line]), why);
        if (!cents.has_value())
            return refuse (reason, atLine (lines.lineNumbers[line]) + why);
        scale.degreeCents.push_back (*cents);
    }
    // The count is at least 1, so back() exists. Only this last degree must be positive: a final
    // "1/1" is 0 cents and refused, while earlier ones may be negative or out of order.
    if (!(scale.degreeCents.back() > 0.0))
        return refuse (reason, "its last degree, the period it repeats at, is not above the unison");
    return scale;
}

std::optional<KeyboardMapDefinition> ScalaFileReader::readKeyboardMap (std::string_view text, std::string* reason)
{
    std::string why;
    if (!asText (text, &why).has_value() || !isUtf8 (text))
        return refuse (reason, why.empty() ? "it is not UTF-8 text" : why);

    const auto all = contentLines (text);
    std::vector<std::string_view> words;
    std::vector<int> lineNumbers;
    for (std::size_t i = 0; i < all.text.size(); ++i)
        if (const auto word = firstWord (all.text[i]); !word.empty())
        {
            words.push_back (word);
            lineNumbers.push_back (all.lineNumbers[i]);
        }

    // The order is that of the lines in the file, and the indexes used below for words are the
    // same ones. With three words present, headerNames[3] names the first line missing.
    static constexpr const char* headerNames[] = {"map size", "first note", "last note", "middle note",
                                                  "reference note", "reference frequency", "octave degree"};
    constexpr std::size_t headerLines = std::size (headerNames);
    if (words.size() < headerLines)
        return refuse (reason, "it ends before its " + std::string (headerNames[words.size()]) + " line");

    KeyboardMapDefinition map;
    const auto whole = [&] (std::size_t index, long long lowest, long long highest, int& field) -> bool
    {
        const auto value = readWhole (words[index], lowest, highest);
        if (!value.has_value())
        {
            why = atLine (lineNumbers[index]) + "the " + headerNames[index] + " " + quoted (words[index]) +
                  " is not a whole number from " + std::to_string (lowest) + " to " + std::to_string (highest);
            return false;
        }
        field = (int) *value;
        return true;
    };
    // The chain stops at the first bad value, so why describes the earliest one in the file. The
    // middle and reference notes need not lie between the first and last note.
    constexpr int highestNote = TuningTable::numKeys - 1;
    if (!whole (0, 0, maxMapSize, map.size) || !whole (1, 0, highestNote, map.firstNote) ||
        !whole (2, 0, highestNote, map.lastNote) || !whole (3, 0, highestNote, map.middleNote) ||
        !whole (4, 0, highestNote, map.referenceNote))
        return refuse (reason, why);
    if (map.firstNote > map.lastNote)
        return refuse (reason, "its first note " + std::to_string (map.firstNote) + " lies above its last note " +
                                   std::to_string (map.lastNote));

    // Unlike a degree, the frequency needs no point: "440" and "440.0" read alike.
    const auto frequency = readDecimal (words[5]);
    if (!frequency.has_value() || *frequency < lowestReferenceHz || *frequency > highestReferenceHz)
        return refuse (reason, atLine (lineNumbers[5]) + "the reference frequency " + quoted (words[5]) +
                                   " is not a number of Hz above 0 and up to 100000");
    map.referenceHz = *frequency;
    if (!whole (6, 0, maxDegrees, map.octaveDegree))
        return refuse (reason, why);

    // Cannot wrap below zero, since all seven header lines are known to be there. A size of 0
    // allows no entries, and a size of 12 with 10 entries leaves mapping with 10 elements, so its
    // length may be less than map.size.
    const auto entries = words.size() - headerLines;
    if (entries > (std::size_t) map.size)
        return refuse (reason, "its size says " + std::to_string (map.size) + " keys but it maps " +
                                   std::to_string (entries));
    for (std::size_t i = headerLines; i < words.size(); ++i)
    {
        if (words[i] == "x" || words[i] == "X")
        {
            map.mapping.push_back (KeyboardMapDefinition::unmapped);
            continue;
        }
        // The scale is not known here, so a degree within this limit may still exceed the number
        // of degrees in the scale it is used with.
        const auto degree = readWhole (words[i], 0, maxMappedDegree);
        if (!degree.has_value())
            return refuse (reason, atLine (lineNumbers[i]) + quoted (words[i]) +
                                       " is neither a degree from 0 to " + std::to_string (maxMappedDegree) + " nor x");
        map.mapping.push_back ((int) *degree);
    }
    return map;
}

std::optional<std::string> ScalaFileReader::readTextFile (const juce::File& file, std::string* reason)
{
    const std::filesystem::path path (file.getFullPathName().toStdString());
    if (const auto refusal = RegularFile::refusal (path))
        return refuse (reason, *refusal);

    // Read at most one byte past the limit: a file that grows while it is read is still refused.
    juce::FileInputStream stream (file);
    if (!stream.openedOk())
        return refuse (reason, "cannot be read: " + stream.getStatus().getErrorMessage().toStdString());
    // That is 65537 bytes; if all of them fill, asText finds the text over its limit and refuses
    // it.
    std::string bytes (maxFileBytes + 1, '\0');
    std::size_t done = 0;
    // A read may return fewer bytes than asked for, so it repeats until the buffer is full or
    // nothing more comes. The stream's status afterwards tells an error from the end of the file.
    while (done < bytes.size())
    {
        const auto got = stream.read (bytes.data() + done, (int) (bytes.size() - done));
        if (got <= 0)
            break;
        done += (std::size_t) got;
    }
    if (stream.getStatus().failed())
        return refuse (reason, "cannot be read: " + stream.getStatus().getErrorMessage().toStdString());
    // Cuts off the unused zero bytes, which asText would otherwise refuse as control characters.
    // An empty file passes as empty text and is turned down only by the parsers.
    bytes.resize (done);
    return asText (bytes, reason);
}
