/*
 * Records stereo output to a 24-bit WAV file without making the audio callback wait for the disk.
 * push() copies samples into a ring buffer, and a writer thread empties it, converts the samples,
 * appends them and updates the sizes in the header. start() prepares the file and buffers before
 * it raises `recording`; stop() lowers that flag, waits for a push() under way, ends the writer
 * and then closes the file. A failure on the writer thread is kept for takeProblem() to collect,
 * and repairUnclosedTake() mends a take that was never closed.
 */
#include "processor/OutputRecorder.h"

#include "io/PlatformFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
// At 48 kHz about 2400 frames gather between two wakes, so the ring buffer must hold well more
// than that to ride out a slow write.
constexpr int writerWakeMs = 50;
constexpr int channels = 2;
constexpr int bytesPerSample = 3;
constexpr int bytesPerFrame = channels * bytesPerSample;
constexpr int headerBytes = 44;
// A WAV file counts its bytes in 32 bits.
constexpr juce::int64 largestData = 0xffffffffLL - headerBytes - 8 - bytesPerFrame;
// The header is true after every write; the disk is asked to keep it this often.
constexpr juce::uint32 syncEveryMs = 1000;

// Writes the lowest `bytes` bytes, lowest first: 0x123456 in three bytes becomes 56 34 12. A
// negative sample cast to unsigned keeps its two's complement bits, so -1 becomes ff ff ff.
void putLittleEndian (char* at, juce::uint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = (char) ((value >> (8 * i)) & 0xff);
}

juce::uint32 readLittleEndian (const char* at)
{
    juce::uint32 value = 0;
    // Goes from the highest byte down. The cast to an unsigned byte matters where char is signed:
    // a byte of 0x80 or more would otherwise extend its sign over the bytes above it.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | (juce::uint8) at[i];
    return value;
}

// The canonical 44-byte header of a stereo 24-bit PCM take holding `dataBytes` of samples.
void fillHeader (char* header, juce::uint32 sampleRate, juce::int64 dataBytes)
{
    std::memcpy (header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so an empty take says 36.
    putLittleEndian (header + 4, (juce::uint32) (dataBytes + headerBytes - 8), 4);
    std::memcpy (header + 8, "WAVEfmt ", 8);
    putLittleEndian (header + 16, 16, 4);
    putLittleEndian (header + 20, 1, 2); // integer PCM
    putLittleEndian (header + 22, channels, 2);
    putLittleEndian (header + 24, sampleRate, 4);
    putLittleEndian (header + 28, sampleRate * bytesPerFrame, 4);
    putLittleEndian (header + 32, bytesPerFrame, 2);
    putLittleEndian (header + 34, 8 * bytesPerSample, 2);
    std::memcpy (header + 36, "data", 4);
    putLittleEndian (header + 40, (juce::uint32) dataBytes, 4);
}

int toInt24 (float sample)
{
    // Written as a negation because every comparison with NaN is false, which brings NaN into this
    // branch to become silence.
    if (!(std::abs (sample) <= 1.0f)) // beyond full scale, or not a number
        sample = std::isnan (sample) ? 0.0f : (sample > 0.0f ? 1.0f : -1.0f);
    // The factor is 2^23 - 1, so full scale maps to plus or minus 8388607 and both ends fit in 24
    // bits.
    return (int) std::lround ((double) sample * 8388607.0);
}
} // namespace

OutputRecorder::OutputRecorder() : juce::Thread ("Output recorder") {}

OutputRecorder::~OutputRecorder()
{
    stop();
}

bool OutputRecorder::start (const juce::File& file, double sampleRate, juce::String& reason)
{
    // Ends any earlier take first, so no writer is using the descriptor or the buffers that are
    // replaced below.
    stop();

    // Opened here, so an unwritable folder is said before anything is played.
    int error = 0;
    descriptor = PlatformFile::open (file, PlatformFile::Opening::createOrEmpty, error);
    if (descriptor < 0)
    {
        reason = PlatformFile::describe (error);
        return false;
    }
    takeFile = file;
    rate = sampleRate;
    dataBytes = 0;
    char header[headerBytes];
    fillHeader (header, (juce::uint32) std::lround (rate), 0);
    size_t done = 0;
    if (!PlatformFile::writeAll (descriptor, header, sizeof (header), done, error))
    {
        reason = PlatformFile::describe (error);
        closeFile();
        return false;
    }

    // All the memory is allocated here, so push() needs none. `frameBytes` matches the whole ring
    // buffer, which lets drain() convert everything waiting in one pass.
    const int capacity = (int) (fifoSeconds * sampleRate);
    fifoBuffer.setSize (2, capacity);
    frameBytes.assign ((size_t) capacity * bytesPerFrame, 0);
    fifo.setTotalSize (capacity);
    fifo.reset();
    written.store (0);
    dropped.store (0);
    failed.store (false);
    problem.clear();
    lastSyncMs = juce::Time::getMillisecondCounter();

    startThread();
    // Raised last: from here on push() may touch the buffers, so they must have their final size.
    recording.store (true);
    return true;
}

void OutputRecorder::stop()
{
    recording.store (false);

    // A block under way finishes its hand-over before the writer takes the last samples.
    while (audioPushing.load())
        std::this_thread::yield();

    // The writer may have ended by itself after a failure; the file is still open then and is
    // closed below. Otherwise notify() cuts its wait short, so stopping need not last a full wake
    // interval.
    if (isThreadRunning())
    {
        signalThreadShouldExit();
        notify();
        stopThread (10000);
    }
    closeFile();
}

void OutputRecorder::closeFile()
{
    // Makes a second call harmless, as when the destructor runs stop() after the take has already
    // been stopped.
    if (descriptor < 0)
        return;
    int ignored = 0;
    PlatformFile::sync (descriptor, ignored);
    PlatformFile::close (descriptor, ignored);
    descriptor = -1;
}

// Counts the frames written to the file, so it trails what has been played by whatever still waits
// in the ring buffer.
double OutputRecorder::recordedSeconds() const
{
    return (double) written.load() / rate;
}

juce::String OutputRecorder::takeProblem()
{
    // The exchange clears the flag, so each problem is reported once.
    if (!failed.exchange (false))
        return {};
    return problem;
}

void OutputRecorder::push (const float* left, const float* right, int numSamples)
{
    // The flag is raised before the check, so stop() either sees this block under way or this block
    // sees the recording stopped.
    audioPushing.store (true);
    if (recording.load())
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        // The free space may wrap round the end of the buffer, hence two pieces: with a size of
        // 100, a write position of 90 and 20 samples, they are 10 at index 90 and 10 at index 0.
        // When the buffer is nearly full the pieces add up to less than asked, and the rest is
        // counted as dropped.
        fifo.prepareToWrite (numSamples, start1, size1, start2, size2);
        const int taken = size1 + size2;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* source = ch == 0 ? left : right;
            if (size1 > 0)
                fifoBuffer.copyFrom (ch, start1, source, size1);
            if (size2 > 0)
                fifoBuffer.copyFrom (ch, start2, source + size1, size2);
        }
        // Makes the samples visible to the writer, so it must follow the copying.
        fifo.finishedWrite (taken);
        if (taken < numSamples)
            dropped.fetch_add (numSamples - taken);
    }
    audioPushing.store (false);
}

void OutputRecorder::run()
{
    while (!threadShouldExit())
    {
        wait (writerWakeMs);
        if (!drain())
            return;
    }
    // stop() has already waited for the last push(), so nothing more can arrive after this pass.
    drain(); // what the last blocks handed over
}

bool OutputRecorder::writeHeader()
{
    char header[headerBytes];
    fillHeader (header, (juce::uint32) std::lround (rate), dataBytes);
    int error = 0;
    size_t done = 0;
    // Only the two sizes change.
    if (!PlatformFile::seek (descriptor, 4, error) || !PlatformFile::writeAll (descriptor, header + 4, 4, done, error) ||
        !PlatformFile::seek (descriptor, 40, error) || !PlatformFile::writeAll (descriptor, header + 40, 4, done, error) ||
        !PlatformFile::seek (descriptor, headerBytes + dataBytes, error))
    {
        endWithProblem ("the take's header could not be written", error);
        return false;
    }
    // Unsigned subtraction gives the right interval even when the millisecond counter wraps round
    // to zero.
    if (juce::Time::getMillisecondCounter() - lastSyncMs >= syncEveryMs)
    {
        lastSyncMs = juce::Time::getMillisecondCounter();
        PlatformFile::sync (descriptor, error);
    }
    return true;
}

void OutputRecorder::endWithProblem (const juce::String& why, int error)
{
    // The text must be in place before `failed` is raised, since takeProblem() reads it on another
    // thread as soon as it sees the flag.
    problem = why + " (" + juce::String (PlatformFile::describe (error)) + ")";
    failed.store (true);
    recording.store (false);
}

bool OutputRecorder::drain()
{
    if (failed.load() || descriptor < 0)
        return false;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
    int count = size1 + size2;
    if (count == 0)
        return true;
    // Keeps only the whole frames that still fit: with 20 bytes left, 3 frames of 6 bytes. The
    // shortfall against size1 + size2 ends the take further down.
    if (dataBytes + (juce::int64) count * bytesPerFrame > largestData)
        count = (int) std::max<juce::int64> (0, (largestData - dataBytes) / bytesPerFrame);

    char* out = frameBytes.data();
    for (int i = 0; i < count; ++i)
    {
        const int index = i < size1 ? start1 + i : start2 + (i - size1);
        for (int ch = 0; ch < channels; ++ch)
        {
            putLittleEndian (out, (juce::uint32) toInt24 (fifoBuffer.getSample (ch, index)), bytesPerSample);
            out += bytesPerSample;
        }
    }
    // Frees the space as soon as the samples are converted, so push() has room while the disk
    // works. It releases all that was read, including frames cut off by the size limit.
    fifo.finishedRead (size1 + size2);

    size_t done = 0;
    int error = 0;
    const bool all = PlatformFile::writeAll (descriptor, frameBytes.data(), (size_t) count * bytesPerFrame, done, error);
    // A failed write can stop inside a frame: 100 bytes done count as 16 frames, or 96 bytes.
    const auto wholeFrames = (juce::int64) done / bytesPerFrame;
    dataBytes += wholeFrames * bytesPerFrame;
    written.fetch_add (wholeFrames);
    if (!all)
    {
        // Cut back to the last whole frame, so the file ends exactly where its header says.
        int ignored = 0;
        PlatformFile::truncate (descriptor, headerBytes + dataBytes, ignored);
        endWithProblem ("the file could not be written", error);
        writeHeader();
        return false;
    }
    if (!writeHeader())
        return false;
    if (count < size1 + size2)
    {
        endWithProblem ("the take reached the 4 GB a WAV file can hold", 0);
        return false;
    }
    return true;
}

// Returns nothing when the file is not such a take or its header already agrees with its length;
// otherwise a message saying that it was mended, or why it could not be.
std::optional<juce::String> OutputRecorder::repairUnclosedTake (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (!in.openedOk())
        return std::nullopt;
    char header[headerBytes] = {};
    if (in.read (header, headerBytes) != headerBytes)
        return std::nullopt;
    // The rate comes from the file itself, so a take at any rate can match, while the byte rate
    // derived from it must still agree.
    const auto sampleRate = readLittleEndian (header + 24);
    char expected[headerBytes];
    fillHeader (expected, sampleRate, 0);
    // Only a take in this recorder's own layout: everything but the two sizes as it writes them.
    if (std::memcmp (header, expected, 4) != 0 || std::memcmp (header + 8, expected + 8, 32) != 0)
        return std::nullopt;

    const auto fileBytes = file.getSize();
    // Integer division drops a partial last frame: a file of 1000 bytes has 956 after the header,
    // which makes 159 frames or 954 bytes.
    const auto wholeData = std::min<juce::int64> ((fileBytes - headerBytes) / bytesPerFrame * bytesPerFrame, largestData);
    const auto counted = (juce::int64) readLittleEndian (header + 40);
    if (counted == wholeData && readLittleEndian (header + 4) == (juce::uint32) (wholeData + headerBytes - 8) &&
        fileBytes == headerBytes + wholeData)
        return std::nullopt;

    fillHeader (expected, sampleRate, wholeData);
    int error = 0;
    size_t done = 0;
    const int descriptor = PlatformFile::open (file, PlatformFile::Opening::readWrite, error);
    if (descriptor < 0)
        return "Tolvo found the take " + file.getFullPathName() + " unclosed but cannot mend it (" +
               juce::String (PlatformFile::describe (error)) + ").";
    // The chain stops at the first step that fails, leaving that step's error for the message.
    // Truncating removes the partial frame the new header does not count.
    const bool mended = PlatformFile::seek (descriptor, 0, error) &&
                        PlatformFile::writeAll (descriptor, expected, headerBytes, done, error) &&
                        PlatformFile::truncate (descriptor, headerBytes + wholeData, error) &&
                        PlatformFile::sync (descriptor, error);
    // Closing gets its own error variable so that it cannot overwrite the one reported below.
    int ignored = 0;
    PlatformFile::close (descriptor, ignored);
    if (!mended)
        return "Tolvo found the take " + file.getFullPathName() + " unclosed but cannot mend it (" +
               juce::String (PlatformFile::describe (error)) + ").";
    const double seconds = sampleRate > 0 ? (double) (wholeData / bytesPerFrame) / sampleRate : 0.0;
    return "The take " + file.getFullPathName() + " was not closed when Tolvo last stopped; its header now counts the " +
           juce::String (seconds, 1) + " s it holds.";
}
