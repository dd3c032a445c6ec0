/*
 * Builds a fresh engine for each call, sets it up, then renders the events block by block into one
 * channel. Both public renders go through renderInto and differ only in the `keep` callback that
 * takes each block: one grows a vector, the other a MonoSamples. The order of the set-up matters,
 * because a later step may override an earlier one: saved state, tuning and level, wind, then the
 * caller's `configure`. A failed load, a refused block or a cancel ends the render, and the caller
 * gets no samples.
 */
#include "match/PerformanceRenderer.h"

#include "io/RegularFile.h"
#include "engine/TolvoEngine.h"
#include "processor/EngineSetup.h"
#include "processor/MidiBlockFeeder.h"

#include <algorithm>
#include <cmath>

namespace
{
// A saved state is a few kilobytes; anything far larger is not one.
constexpr std::int64_t largestStateBytes = 16 * 1024 * 1024;

bool loadState (EngineSetup& setup, const juce::File& file, std::string& error)
{
    const auto path = file.getFullPathName().toStdString();
    if (const auto refusal = RegularFile::refusal (path))
    {
        error = "cannot read the state '" + path + "': " + *refusal;
        return false;
    }
    // Checked before the file is read, so an oversized one is not pulled into memory; the cap also
    // keeps the byte count well inside the int passed on below.
    if (file.getSize() > largestStateBytes)
    {
        error = "'" + path + "' is too large to be a saved state";
        return false;
    }
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes))
    {
        error = "cannot read the state '" + path + "'";
        return false;
    }
    juce::String reason;
    if (!setup.loadState (bytes.getData(), (int) bytes.getSize(), &reason))
    {
        error = "'" + path + "' is not a saved state: " + reason.toStdString();
        return false;
    }
    return true;
}
} // namespace

double PerformanceRenderer::renderRate (double recordingRate)
{
    // 22050 Hz renders at 44100, 48000 stays as it is, and 192000 renders at 96000.
    return std::clamp (recordingRate, lowestRate, highestRate);
}

std::optional<std::vector<float>> PerformanceRenderer::render (const Request& request, std::string& error,
                                                               const std::function<bool (float)>& progress)
{
    std::vector<float> out;
    // The same total as in renderInto, so the appends need not reallocate: 2.5 s at 48000 Hz
    // reserves 120000 samples.
    out.reserve ((size_t) std::ceil (std::max (0.0, request.seconds) * renderRate (request.sampleRate)));
    const auto keep = [&out] (const float* samples, int count)
    {
        out.insert (out.end(), samples, samples + count);
        return true;
    };
    if (!renderInto (request, error, progress, keep))
        return std::nullopt;
    return out;
}

std::optional<analysis::MonoSamples> PerformanceRenderer::renderSpilled (const Request& request, std::string& error,
                                                                         const std::function<bool (float)>& progress)
{
    analysis::MonoSamples out;
    const auto keep = [&out] (const float* samples, int count) { return out.append (samples, (size_t) count); };
    if (!renderInto (request, error, progress, keep))
    {
        // renderInto sets no error when `keep` refuses a block, so the store's own problem is the
        // reason then; otherwise the load or cancel message stands.
        if (!out.problem().empty())
            error = out.problem();
        return std::nullopt;
    }
    return out;
}

bool PerformanceRenderer::renderInto (const Request& request, std::string& error,
                                      const std::function<bool (float)>& progress,
                                      const std::function<bool (const float*, int)>& keep)
{
    static const std::vector<TimedMidiEvent> noEvents;
    const auto& events = request.events != nullptr ? *request.events : noEvents;

    TolvoEngine engine;
    EngineSetup setup (engine);
    if (request.state != juce::File() && !loadState (setup, request.state, error))
        return false;

    // The player's sound from the state, but the performance's own tuning, no room (the recording's
    // room is not the instrument's to copy), and the breath read as the transcription was measured
    // for: the mod wheel times expression with the straight response. A recording the state names is
    // never loaded.
    setup.setKnob (TolvoEngine::roomKnob, 0.0f);
    setup.setKnob (TolvoEngine::a4Knob, request.a4Hz);
    // Added to whatever level the state left in the knob, so this has to follow loadState; the sum
    // is held within the knob's range.
    if (request.levelDb != 0.0f)
    {
        const auto& range = parameterTable[TolvoEngine::levelKnob];
        const float level = setup.knobValue (TolvoEngine::levelKnob);
        setup.setKnob (TolvoEngine::levelKnob, std::clamp (level + request.levelDb, range.min, range.max));
    }
    {
        // The renderer's own wind set-up: the wheel and the straight response, whatever was loaded.
        const auto before = engine.settingsNow();
        auto after = before;
        after.breathSource = BreathSource::modWheel;
        after.wind = WindSettings{};
        engine.storeChanged (before, after);
    }
    // Comes after the settings above, so a fit can override the tuning, level and wind.
    if (request.configure)
        request.configure (setup);

    const double rate = renderRate (request.sampleRate);
    // A block size of 0 would leave `start` where it is and the loop would not end.
    const int blockSize = std::max (1, request.samplesPerBlock);
    setup.beforeFirstBlock();
    engine.prepare (rate, blockSize);

    // Rounded up, so 1.00001 s at 48000 Hz is 48001 samples. Zero or negative seconds give 0: the
    // loop is skipped, nothing is divided by `total`, and the render succeeds empty.
    const auto total = (std::int64_t) std::ceil (std::max (0.0, request.seconds) * rate);
    std::vector<float> mono ((size_t) blockSize);
    juce::MidiBuffer midi;
    MidiBlockFeeder feeder (events, rate);
    for (std::int64_t start = 0; start < total;)
    {
        const int n = feeder.fill (midi, start, (int) std::min<std::int64_t> (blockSize, total - start));
        engine.render (n, midi);
        const float* left = engine.left();
        const float* right = engine.right();
        for (int i = 0; i < n; ++i)
        {
            // Each side beside a silent reference path, as a processor's output adds it (so -0 is 0).
            const float outLeft = 0.0f + left[i];
            const float outRight = 0.0f + right[i];
            mono[(size_t) i] = 0.5f * (outLeft + outRight);
        }
        if (!keep (mono.data(), n))
            return false;
        start += n;
        // Asked after the block is kept, so a cancel on the last block still fails the whole
        // render.
        if (progress && !progress ((float) ((double) start / (double) total)))
        {
            error = "cancelled";
            return false;
        }
    }
    return true;
}
