#include "io/RecordingHeaderCheck.h"

#include "io/LibFlacAudioFormat.h"

#if JUCE_WINDOWS
#include "io/MediaFoundationAudioFormat.h"
#else
#include "io/Mpg123AudioFormat.h"
#endif
#include "io/RegularFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace
{
void setReason (juce::String* reason, const juce::String& text)
{
    if (reason != nullptr)
        *reason = text;
}

// A chunk's four-character name as it stands, with anything unprintable shown as '?'.
juce::String chunkName (const char* id)
{
    juce::String name;
    for (int i = 0; i < 4; ++i)
        name += (id[i] >= 0x20 && id[i] < 0x7f) ? juce::String::charToString ((juce::juce_wchar) id[i]) : "?";
    return name;
}

// What the first bytes say the file is, whatever its name: the formats whose headers say so plainly.
const char* kindByContent (juce::InputStream& in)
{
    const auto start = in.getPosition();
    char head[12] = {};
    const auto got = in.read (head, sizeof (head));
    in.setPosition (start);
    if (got < 12)
        return nullptr;
    if (std::memcmp (head, "RIFF", 4) == 0 && std::memcmp (head + 8, "WAVE", 4) == 0)
        return "WAV";
    if (std::memcmp (head, "FORM", 4) == 0 && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0))
        return "AIFF";
    if (std::memcmp (head, "fLaC", 4) == 0)
        return "FLAC";
    if (std::memcmp (head, "OggS", 4) == 0)
        return "Ogg";
    return nullptr;
}

// The extensions each of those kinds is named with.
bool namedAs (const juce::File& file, const char* kind)
{
    const auto ext = file.getFileExtension().toLowerCase();
    const std::string_view k (kind);
    if (k == "WAV")
        return ext == ".wav" || ext == ".wave";
    if (k == "AIFF")
        return ext == ".aif" || ext == ".aiff" || ext == ".aifc";
    if (k == "FLAC")
        return ext == ".flac";
    return ext == ".ogg" || ext == ".oga";
}

const char* extensionOf (const char* kind)
{
    const std::string_view k (kind);
    return k == "WAV" ? ".wav" : k == "AIFF" ? ".aif" : k == "FLAC" ? ".flac" : ".ogg";
}

// WAV and AIFF hold their samples uncompressed: the length must fit the bytes exactly.
bool isUncompressed (const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    return name == juce::WavAudioFormat().getFormatName() || name == juce::AiffAudioFormat().getFormatName();
}

// The framework's AIFF reader reads a category chunk's tags at steps of 50 or 118 bytes (118 after one
// of Apple's genre names), testing three bytes at each step: where a step lands within three bytes of
// the chunk's end it reads past the block it holds the chunk in. This walks the same steps over the
// bytes that reader would hold and says whether any test would leave them.
bool categoryTagsStayInside (const char* tags, std::size_t size)
{
    enum class Tag
    {
        no,
        yes,
        cutShort
    };
    // A capital and two small letters; the test reads a byte only after the one before it passed.
    const auto tagAt = [&] (std::size_t at)
    {
        for (std::size_t i = 0; i < 3; ++i)
        {
            if (at + i >= size)
                return Tag::cutShort;
            const char c = tags[at + i];
            if (!(i == 0 ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z')))
                return Tag::no;
        }
        return Tag::yes;
    };
    static constexpr std::array<std::string_view, 10> genres{
        "Rock/Blues",        "Electronic/Dance", "Jazz",         "Urban",        "World/Ethnic",
        "Cinematic/New Age", "Orchestral",       "Country/Folk", "Experimental", "Other Genre"};

    std::size_t at = 0;
    while (at < size)
    {
        const auto tag = tagAt (at);
        if (tag == Tag::cutShort)
            return false;
        bool isGenre = false;
        if (tag == Tag::yes)
        {
            // The tag as text ends at its first zero byte or at the chunk's end.
            const auto* end = std::find (tags + at, tags + size, '\0');
            isGenre =
                std::find (genres.begin(), genres.end(),
                           std::string_view (tags + at, (std::size_t) (end - (tags + at)))) != genres.end();
        }
        at += isGenre ? 118 : 50;
        // A zero byte there may start a longer field: the reader looks ahead, always in range.
        if (at < size && tags[at] == 0)
        {
            if (at + 52 < size && tagAt (at + 50) == Tag::yes)
                at += 50;
            else if (at + 120 < size && tagAt (at + 118) == Tag::yes)
                at += 118;
            else if (at + 170 < size && tagAt (at + 168) == Tag::yes)
                at += 168;
        }
    }
    return true;
}

// The framework's AIFF reader takes a marker or comment chunk's count (and an instrument chunk's
// length) as it stands and builds metadata for every entry, read or not: a few bytes claiming 65535
// markers cost it seconds. Each entry takes at least 8 bytes, so a count its chunk (or the rest of the
// file) cannot hold is refused before that reader is asked; so is a category chunk it would read past.
// Leaves the stream where it found it.
bool aiffChunksFit (juce::InputStream& in, juce::String* reason)
{
    const auto start = in.getPosition();
    const auto total = in.getTotalLength();
    bool fits = true;

    char form[12] = {};
    if (in.read (form, 12) == 12 && std::memcmp (form, "FORM", 4) == 0 &&
        (std::memcmp (form + 8, "AIFF", 4) == 0 || std::memcmp (form + 8, "AIFC", 4) == 0))
    {
        juce::int64 position = start + 12;
        for (int chunk = 0; chunk < 100000 && position + 8 <= total && in.setPosition (position); ++chunk)
        {
            char id[4] = {};
            if (in.read (id, 4) != 4)
                break;
            const auto length = (juce::int64) (juce::uint32) in.readIntBigEndian();
            // The instrument chunk is read into a block of the size it claims.
            if (std::memcmp (id, "INST", 4) == 0 && length > total - (position + 8))
            {
                setReason (reason, "an instrument chunk that claims more bytes than the file holds");
                fits = false;
                break;
            }
            if (std::memcmp (id, "MARK", 4) == 0 || std::memcmp (id, "COMT", 4) == 0)
            {
                const auto count = (juce::int64) (juce::uint16) in.readShortBigEndian();
                // Against what the chunk says and what the file still holds, whichever is less.
                if (2 + 8 * count > std::min (length, total - (position + 8)))
                {
                    setReason (reason, juce::String (std::memcmp (id, "MARK", 4) == 0 ? "a marker" : "a comment") +
                                           " chunk that claims " + juce::String (count) +
                                           " entries, more than it holds");
                    fits = false;
                    break;
                }
            }
            if (std::memcmp (id, "cate", 4) == 0)
            {
                // That reader skips four bytes, then holds the rest of the chunk, as much of it as
                // the file has (all of the file's rest for a chunk shorter than four bytes).
                juce::MemoryBlock tags;
                if (in.setPosition (position + 12))
                    in.readIntoMemoryBlock (tags, length < 4 ? -1 : (ssize_t) length - 4);
                if (!categoryTagsStayInside (static_cast<const char*> (tags.getData()), tags.getSize()))
                {
                    setReason (reason, "a category chunk whose last tag is cut short");
                    fits = false;
                    break;
                }
            }
            position += 8 + length + (length & 1);
        }
    }

    in.setPosition (start);
    return fits;
}

// The framework's WAV reader, too, reads several metadata chunks into blocks of the size they claim:
// in a WAV file every chunk must fit in the bytes that follow it. Leaves the stream where it found it.
bool wavChunksFit (juce::InputStream& in, juce::String* reason)
{
    const auto start = in.getPosition();
    const auto total = in.getTotalLength();
    bool fits = true;

    char riff[12] = {};
    if (in.read (riff, 12) == 12 && std::memcmp (riff, "RIFF", 4) == 0 &&
        std::memcmp (riff + 8, "WAVE", 4) == 0)
    {
        // Bytes past the RIFF chunk's end are no part of the recording (a take cut off by a crash or
        // a full disk, a tag some program appended): the framework's reader stops there too.
        const auto riffEnd = std::min (total, start + 8 + (juce::int64) juce::ByteOrder::littleEndianInt (riff + 4));
        juce::int64 position = start + 12;
        for (int chunk = 0; chunk < 100000 && position + 8 <= riffEnd && in.setPosition (position); ++chunk)
        {
            char id[4] = {};
            if (in.read (id, 4) != 4)
                break;
            const auto length = (juce::int64) (juce::uint32) in.readInt();
            if (length > total - (position + 8))
            {
                setReason (reason, "a \"" + chunkName (id) + "\" chunk that claims more bytes than the file holds");
                fits = false;
                break;
            }
            position += 8 + length + (length & 1);
        }
    }

    in.setPosition (start);
    return fits;
}
} // namespace

void RecordingHeaderCheck::registerFormats (juce::AudioFormatManager& formats)
{
    // The framework's basic formats, with FLAC read by the checked libFLAC reader instead of the
    // framework's, which takes a frame's channels on trust.
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new LibFlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
#if JUCE_WINDOWS
    formats.registerFormat (new MediaFoundationAudioFormat(), false);
#else
    formats.registerFormat (new Mpg123AudioFormat(), false);
#endif
}

bool RecordingHeaderCheck::accepts (const juce::AudioFormatReader& reader, juce::int64 totalBytes,
                                    juce::String* reason)
{
    if (reader.numChannels < 1 || reader.numChannels > maxChannels)
    {
        // WAV and AIFF hold the count in 16 bits, which the framework's readers widen as a signed
        // number: 65535 channels arrive as 4294967295. Say what the header says.
        const auto channels =
            reader.numChannels > 0xffffu ? (reader.numChannels & 0xffffu) : reader.numChannels;
        setReason (reason, juce::String (channels) + " channels (the player takes 1 to " +
                               juce::String (maxChannels) + ")");
        return false;
    }

    const double rate = reader.sampleRate;
    if (!std::isfinite (rate) || rate < minSampleRate || rate > maxSampleRate)
    {
        setReason (reason,
                   "a sample rate of " + juce::String (rate, 0) + " Hz (the player takes 8 to 384 kHz)");
        return false;
    }

    const auto frames = reader.lengthInSamples;
    if (frames == 0)
    {
        setReason (reason, "no samples");
        return false;
    }
    if (frames < 0 || (double) frames > maxSeconds * rate)
    {
        setReason (reason, "a length of more than 24 hours");
        return false;
    }

    // The framework's WAV and AIFF readers step through whole bytes: a sample width that is not a
    // whole number of bytes would give them none per frame.
    if (isUncompressed (reader) && (reader.bitsPerSample == 0 || reader.bitsPerSample % 8 != 0))
    {
        setReason (reason,
                   juce::String (reader.bitsPerSample) + "-bit samples (the player reads whole bytes)");
        return false;
    }

    const double bytesPerFrame = isUncompressed (reader)
                                     ? (double) reader.numChannels * std::max (1u, reader.bitsPerSample / 8u)
                                     : 1.0 / maxFramesPerCompressedByte;
    if ((double) frames * bytesPerFrame > (double) std::max<juce::int64> (0, totalBytes))
    {
        setReason (reason,
                   "a header that claims " + juce::String (frames) + " samples, more than the file holds");
        return false;
    }
    return true;
}

std::unique_ptr<juce::AudioFormatReader>
RecordingHeaderCheck::createReader (juce::AudioFormatManager& formats, const juce::File& file,
                                    juce::String* reason)
{
    // Only a regular file: a FIFO or a device would block the reader or never end.
    if (const auto refusal = RegularFile::refusal (file.getFullPathName().toStdString()))
    {
        setReason (reason, *refusal);
        return nullptr;
    }

    // What the header holds that the player refuses, said with the file's name.
    const auto named = [&file, reason]
    {
        if (reason != nullptr)
            *reason = "'" + file.getFileName() + "' holds " + *reason;
    };
    auto in = file.createInputStream();
    if (in == nullptr)
    {
        setReason (reason, "'" + file.getFileName() + "' cannot be opened");
        return nullptr;
    }
    if (!aiffChunksFit (*in, reason) || !wavChunksFit (*in, reason))
    {
        named();
        return nullptr;
    }

    // A recording whose name says another kind than its first bytes (a WAV renamed .mp3) is read as
    // what it is: a decoder chosen by the name would take its header for noise, or for nothing.
    // Only among the kinds the player offers: a recording named .txt stays refused. The kind's own
    // reader alone is asked; a lenient decoder would take any bytes at all for sound.
    if (const char* kind = kindByContent (*in);
        kind != nullptr && !namedAs (file, kind) && formats.findFormatForFileExtension (file.getFileExtension()) != nullptr)
    {
        const auto misnamed = "'" + file.getFileName() + "' is a " + kind + " file named " + file.getFileExtension();
        auto* format = formats.findFormatForFileExtension (extensionOf (kind));
        std::unique_ptr<juce::AudioFormatReader> reader (format != nullptr ? format->createReaderFor (in.release(), true)
                                                                           : nullptr);
        if (reader == nullptr)
        {
            setReason (reason, misnamed + " that its own reader refuses");
            return nullptr;
        }
        juce::String why;
        if (!accepts (*reader, file.getSize(), &why))
        {
            setReason (reason, misnamed + ", and holds " + why);
            return nullptr;
        }
        return reader;
    }
    in.reset();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        setReason (reason, "'" + file.getFileName() + "' is not a WAV, AIFF, FLAC, Ogg or MP3 recording");
        return nullptr;
    }
    if (!accepts (*reader, file.getSize(), reason))
    {
        named();
        return nullptr;
    }
    return reader;
}

std::unique_ptr<juce::AudioFormatReader>
RecordingHeaderCheck::createReader (juce::AudioFormatManager& formats,
                                    std::unique_ptr<juce::InputStream> stream, juce::String* reason)
{
    if (stream == nullptr)
    {
        setReason (reason, "nothing to read");
        return nullptr;
    }
    const auto totalBytes = stream->getTotalLength();
    if (!aiffChunksFit (*stream, reason) || !wavChunksFit (*stream, reason))
        return nullptr;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
    {
        setReason (reason, "not a WAV, AIFF, FLAC, Ogg or MP3 recording");
        return nullptr;
    }
    if (!accepts (*reader, totalBytes, reason))
        return nullptr;
    return reader;
}
