#include "match/PerformanceRenderer.h"

#include "io/RegularFile.h"
#include "processor/MidiBlockFeeder.h"
#include "processor/TolvoProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// A saved state is a few kilobytes; anything far larger is not one.
constexpr std::int64_t largestStateBytes = 16 * 1024 * 1024;

void setParameter (TolvoProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

bool loadState (TolvoProcessor& processor, const juce::File& file, std::string& error)
{
    const auto path = file.getFullPathName().toStdString();
    if (const auto refusal = RegularFile::refusal (path))
    {
        error = "cannot read the state '" + path + "': " + *refusal;
        return false;
    }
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
    auto state = TolvoProcessor::readState (bytes.getData(), (int) bytes.getSize(), &reason);
    if (!state.has_value())
    {
        error = "'" + path + "' is not a saved state: " + reason.toStdString();
        return false;
    }
    processor.restoreState (std::move (*state));
    return true;
}
} // namespace

double PerformanceRenderer::renderRate (double recordingRate)
{
    return std::clamp (recordingRate, lowestRate, highestRate);
}

std::optional<std::vector<float>> PerformanceRenderer::render (const Request& request, std::string& error,
                                                               const std::function<bool (float)>& progress)
{
    static const std::vector<TimedMidiEvent> noEvents;
    const auto& events = request.events != nullptr ? *request.events : noEvents;

    TolvoProcessor processor;
    processor.setNonRealtime (true);
    if (request.state != juce::File() && !loadState (processor, request.state, error))
        return std::nullopt;

    // The player's sound from the state, but the performance's own tuning, no room (the recording's
    // room is not the instrument's to copy), no reference, and the breath read as the transcription was
    // measured for: the mod wheel times expression with the straight response.
    setParameter (processor, "room", 0.0f);
    // A state may name a reference recording; none of it may reach the render.
    setParameter (processor, "refLevel", processor.parameters.getParameterRange ("refLevel").start);
    setParameter (processor, "a4", request.a4Hz);
    if (request.levelDb != 0.0f)
    {
        const auto range = processor.parameters.getParameterRange ("level");
        const float level = range.convertFrom0to1 (processor.parameters.getParameter ("level")->getValue());
        setParameter (processor, "level", std::clamp (level + request.levelDb, range.start, range.end));
    }
    processor.setBreathSource (BreathSource::modWheel);
    processor.setWindSettings (WindSettings{});
    if (request.configure)
        request.configure (processor);

    const double rate = renderRate (request.sampleRate);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    const auto total = (std::int64_t) std::ceil (std::max (0.0, request.seconds) * rate);
    std::vector<float> out;
    out.reserve ((size_t) total);
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    MidiBlockFeeder feeder (events, rate);
    for (std::int64_t start = 0; start < total;)
    {
        const int n = feeder.fill (midi, start, (int) std::min<std::int64_t> (blockSize, total - start));
        audio.setSize (2, n, false, false, true);
        audio.clear();
        processor.processBlock (audio, midi);
        const float* left = audio.getReadPointer (0);
        const float* right = audio.getReadPointer (1);
        for (int i = 0; i < n; ++i)
            out.push_back (0.5f * (left[i] + right[i]));
        start += n;
        if (progress && !progress ((float) ((double) start / (double) total)))
        {
            error = "cancelled";
            return std::nullopt;
        }
    }
    processor.releaseResources();
    return out;
}
