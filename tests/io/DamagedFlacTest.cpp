// A FLAC recording damaged in its middle (a stretch of false frame headers where frames were, or cut
// short there): the reader goes past the damage once and reads on, the damage itself silent, and a
// whole read takes no more than twice as long as the same read of the undamaged file, at any block
// length.

#include "io/LibFlacAudioFormat.h"

#include "RecordingFixtures.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>

namespace
{
constexpr double rate = 44100.0;
constexpr double seconds = 12.0;

std::uint8_t crc8 (const std::uint8_t* bytes, size_t size)
{
    std::uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (std::uint8_t) ((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// The offset and length (with its checksum) of the header of the frame numbered `frameNumber` in a
// fixed-block stereo stream: a frame sync whose coded number is that number and whose checksum holds.
std::pair<size_t, size_t> frameHeader (const std::uint8_t* bytes, size_t size, std::uint32_t frameNumber)
{
    for (size_t at = 4; at + 16 < size; ++at)
    {
        if (bytes[at] != 0xff || bytes[at + 1] != 0xf8)
            continue;
        const int channelCode = bytes[at + 3] >> 4;
        if (channelCode != 1 && (channelCode < 8 || channelCode > 10))
            continue;
        // The frame number, coded as UTF-8 codes a character.
        std::uint32_t number = bytes[at + 4];
        size_t length = 5;
        if (number >= 0xc0)
        {
            int more = number >= 0xf0 ? 3 : number >= 0xe0 ? 2 : 1;
            number &= (0x3fu >> more);
            for (int i = 0; i < more; ++i)
                number = (number << 6) | (bytes[at + length++] & 0x3fu);
        }
        if (number != frameNumber)
            continue;
        const int blockCode = bytes[at + 2] >> 4, rateCode = bytes[at + 2] & 0x0f;
        length += blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
        length += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
        if (at + length < size && crc8 (bytes + at, length) == bytes[at + length])
            return {at, length + 1};
    }
    return {0, 0};
}

double readAllSeconds (const juce::File& file, int block, juce::AudioBuffer<float>* keep = nullptr)
{
    LibFlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return -1.0;
    juce::AudioBuffer<float> audio (2, block);
    const auto started = std::chrono::steady_clock::now();
    for (juce::int64 at = 0; at < reader->lengthInSamples; at += block)
    {
        reader->read (&audio, 0, block, at, true, true);
        if (keep != nullptr)
            for (int ch = 0; ch < 2; ++ch)
                keep->copyFrom (ch, (int) at, audio, ch, 0,
                                (int) std::min<juce::int64> (block, reader->lengthInSamples - at));
    }
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
}
} // namespace

TEST (DamagedFlac, TheDamageIsPassedOnceAndTheRestReads)
{
    const auto folder = uniqueTemporaryPath ("tolvo-damaged-flac");
    ASSERT_TRUE (folder.createDirectory());
    const auto clean = folder.getChildFile ("clean.flac"), damaged = folder.getChildFile ("damaged.flac");
    ASSERT_TRUE (recordings::write (clean, recordings::Format::flac, rate, 2, seconds,
                                    [] (int channel, int i)
                                    {
                                        return (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi *
                                                                        (channel == 0 ? 440.0 : 554.0) * i / rate));
                                    }));

    juce::MemoryBlock original;
    ASSERT_TRUE (clean.loadFileAsData (original));
    const auto [header, headerLength] =
        frameHeader (static_cast<const std::uint8_t*> (original.getData()), original.getSize(), 64); // 64 blocks in
    ASSERT_GT (headerLength, 0u) << "no frame in the middle";
    const int beforeDamage = 64 * 4096;

    const struct
    {
        const char* what;
        std::function<void (juce::MemoryBlock&)> damage;
        bool soundsAfter; // the recording goes on after the damage
    } cases[] = {
        // A stretch of bytes that look like frame headers to a decoder hunting for the next frame,
        // each with a checksum that fails: what a bad block of a disk leaves.
        {"false frame headers",
         [header = header] (juce::MemoryBlock& bytes)
         {
             auto* data = static_cast<std::uint8_t*> (bytes.getData());
             const std::uint8_t fake[] = {0xff, 0xf8, data[header + 2], data[header + 3], 0x40, 0x00};
             for (size_t i = 0; i < 60000; ++i)
                 data[header + i] = fake[i % std::size (fake)];
         },
         true},
        // A download cut short: the stream's description still promises all twelve seconds.
        {"cut short", [header = header] (juce::MemoryBlock& bytes) { bytes.setSize (header); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock bytes (original);
        c.damage (bytes);
        ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));

        const int length = (int) std::lround (seconds * rate);
        juce::AudioBuffer<float> fromClean (2, length), fromDamaged (2, length);
        ASSERT_GE (readAllSeconds (clean, 512, &fromClean), 0.0);
        ASSERT_GE (readAllSeconds (damaged, 512, &fromDamaged), 0.0);

        // Everything before the damage is as it was; what the damaged bytes held is silence; and the
        // last second is read when the recording goes on: the reader went on past the break.
        int differing = 0;
        for (int i = 0; i < beforeDamage; ++i)
            differing += fromClean.getSample (0, i) != fromDamaged.getSample (0, i) ||
                         fromClean.getSample (1, i) != fromDamaged.getSample (1, i);
        EXPECT_EQ (differing, 0);
        EXPECT_LT (fromDamaged.getMagnitude (0, beforeDamage, 4096), 1e-6f);
        if (c.soundsAfter)
        {
            EXPECT_GT (fromDamaged.getRMSLevel (0, length - (int) rate, (int) rate), 0.2f);
        }

        for (const int block : {64, 512, 4096})
        {
            SCOPED_TRACE ("blocks of " + std::to_string (block));
            double cleanSeconds = 1e9, damagedSeconds = 1e9;
            for (int run = 0; run < 3; ++run)
            {
                cleanSeconds = std::min (cleanSeconds, readAllSeconds (clean, block));
                damagedSeconds = std::min (damagedSeconds, readAllSeconds (damaged, block));
            }
            std::printf ("%s, blocks of %d: clean %.4f s, damaged %.4f s, ratio %.2f\n", c.what, block, cleanSeconds,
                         damagedSeconds, damagedSeconds / cleanSeconds);
            EXPECT_LE (damagedSeconds, 2.0 * cleanSeconds);
        }
    }
    folder.deleteRecursively();
}
