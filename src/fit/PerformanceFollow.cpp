#include "fit/PerformanceFollow.h"

#include "engine/BreathCurve.h"
#include "engine/KeyswitchTable.h"
#include "engine/MidiBytes.h"
#include "transcription/TranscribedPhrase.h"
#include "engine/WindSettings.h"

#include <algorithm>
#include <cmath>

namespace fit
{
namespace
{
constexpr float smallestBreath = 1.0e-3f;
constexpr double breathLeadSeconds = 0.02; // a note's breath is set just before its note-on
constexpr size_t minFramesToFollow = 5;
// A note has fallen silent where the level stays this far below its held level up to the next note.
constexpr float fallDb = 3.0f;
constexpr double heldFromSeconds = 0.1;   // the held level is read from here on in the note
constexpr double nextOnsetSeconds = 0.03; // a frame this close already hears the next attack
constexpr size_t fallFrames = 2;
constexpr double shortestNoteSeconds = 0.05;
constexpr double gapSeconds = 0.001; // a note ended before the next starts is not joined to it

bool isPlayedNoteOn (const TimedMidiEvent& event)
{
    return event.size >= 3 && (event.bytes[0] & 0xf0) == midi::noteOn && event.bytes[2] > 0 &&
           findKeyswitch (event.bytes[1]) == nullptr;
}

bool isPlayedNoteOff (const TimedMidiEvent& event)
{
    const int status = event.bytes[0] & 0xf0;
    return event.size >= 3 && (status == midi::noteOff || (status == midi::noteOn && event.bytes[2] == 0)) &&
           findKeyswitch (event.bytes[1]) == nullptr;
}

float median (std::vector<float> values)
{
    std::nth_element (values.begin(), values.begin() + (long) values.size() / 2, values.end());
    return values[values.size() / 2];
}
} // namespace

PerformanceFollow::PerformanceFollow (const std::vector<TimedMidiEvent>& events)
{
    std::vector<int> open (128, -1);
    for (const auto& event : events)
    {
        if (isPlayedNoteOn (event))
        {
            open[event.bytes[1]] = (int) notes.size();
            notes.push_back ({event.seconds, event.seconds, event.seconds,
                              (float) event.bytes[2] / (float) midi::maxDataValue});
        }
        else if (isPlayedNoteOff (event) && open[event.bytes[1]] >= 0)
        {
            auto& note = notes[(size_t) open[event.bytes[1]]];
            note.end = note.transcribedEnd = event.seconds;
            open[event.bytes[1]] = -1;
        }
    }
}

void PerformanceFollow::follow (const analysis::RecordingAnalysis& heard,
                                const analysis::RecordingAnalysis& played,
                                const std::vector<FramePair>& pairs, TakeLevel takeLevel)
{
    followBreath (pairs, takeLevel);
    if (takeLevel == TakeLevel::instrumentScale)
        followEnds (heard, played);
}

void PerformanceFollow::reset()
{
    for (auto& note : notes)
    {
        note.breathShift = 0.0f;
        note.end = note.transcribedEnd;
    }
}

bool PerformanceFollow::movesNothing() const
{
    return std::all_of (notes.begin(), notes.end(),
                        [] (const Note& note)
                        { return note.breathShift == 0.0f && note.end == note.transcribedEnd; });
}

std::vector<TimedMidiEvent> PerformanceFollow::apply (const std::vector<TimedMidiEvent>& events,
                                                      float breathCeiling) const
{
    if (movesNothing())
        return events;
    BreathResponse response;
    response.ceiling =
        std::clamp (breathCeiling, BreathResponse::ceilingRange.min, BreathResponse::ceilingRange.max);
    float wheel = 0.0f, expression = 1.0f;
    const auto shifted = [&] (double seconds)
    {
        const auto& note = notes[noteAt (seconds)];
        const float perExpression = BreathCurve::breath (response.shape (wheel), 1.0f) * note.velocity;
        const float wanted = expression + note.breathShift / std::max (perExpression, smallestBreath);
        return (std::uint8_t) std::lround (std::clamp (wanted, 0.0f, 1.0f) * (float) midi::maxDataValue);
    };
    std::vector<TimedMidiEvent> out;
    out.reserve (events.size() + notes.size());
    std::vector<int> open (128, -1);
    size_t started = 0;
    for (auto event : events)
    {
        const int status = event.bytes[0] & 0xf0;
        if (event.size >= 3 && status == midi::controlChange && event.bytes[1] == midi::modWheelController)
            wheel = (float) event.bytes[2] / (float) midi::maxDataValue;
        if (notes.empty())
        {
            out.push_back (event);
            continue;
        }
        if (event.size >= 3 && status == midi::controlChange && event.bytes[1] == midi::expressionController)
        {
            expression = (float) event.bytes[2] / (float) midi::maxDataValue;
            event.bytes[2] = shifted (event.seconds);
        }
        if (isPlayedNoteOn (event) && started < notes.size())
        {
            // Each note's own breath from its start, whether or not an expression message comes with it.
            open[event.bytes[1]] = (int) started;
            if (notes[started++].breathShift != 0.0f)
                out.push_back ({event.seconds,
                                {(std::uint8_t) (midi::controlChange | (event.bytes[0] & 0x0f)),
                                 (std::uint8_t) midi::expressionController, shifted (event.seconds)},
                                3});
        }
        else if (isPlayedNoteOff (event) && open[event.bytes[1]] >= 0)
        {
            event.seconds = notes[(size_t) open[event.bytes[1]]].end;
            open[event.bytes[1]] = -1;
        }
        out.push_back (event);
    }
    std::stable_sort (out.begin(), out.end(),
                      [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });
    return out;
}

size_t PerformanceFollow::noteAt (double seconds) const
{
    const auto after = std::upper_bound (notes.begin(), notes.end(), seconds + breathLeadSeconds,
                                         [] (double t, const Note& note) { return t < note.start; });
    return after == notes.begin() ? 0 : (size_t) (after - notes.begin() - 1);
}

void PerformanceFollow::followBreath (const std::vector<FramePair>& pairs, TakeLevel takeLevel)
{
    if (pairs.empty() || notes.empty())
        return;
    std::vector<float> all;
    std::vector<std::vector<float>> ofNote (notes.size());
    for (const auto& p : pairs)
    {
        const float difference = p.recording->levelDb - p.synth->levelDb;
        all.push_back (difference);
        ofNote[noteAt (p.recording->seconds)].push_back (difference);
    }
    const float gainDb = takeLevel == TakeLevel::ownGain ? median (all) : 0.0f;
    for (size_t n = 0; n < notes.size(); ++n)
        if (ofNote[n].size() >= minFramesToFollow)
            notes[n].breathShift += (median (ofNote[n]) - gainDb) / TranscribedPhrase::decibelsPerBreath;
}

// The last moment before the level first stays fallDb below the level held from `from` for
// fallFrames frames before `to`: where a note ends, though the next one's breath may already rise in
// its release.
std::optional<double> PerformanceFollow::fallTime (const analysis::RecordingAnalysis& analysis, double from,
                                                   double to)
{
    std::vector<const analysis::PitchFrame*> window;
    std::vector<float> held;
    for (const auto& frame : analysis.pitch)
        if (frame.seconds >= from && frame.seconds < to)
        {
            window.push_back (&frame);
            held.push_back (frame.levelDb);
        }
    if (held.size() < minFramesToFollow)
        return std::nullopt;
    const float threshold = median (held) - fallDb;
    for (size_t i = 1; i + fallFrames <= window.size(); ++i)
    {
        bool fell = true;
        for (size_t k = i; k < i + fallFrames; ++k)
            fell = fell && window[k]->levelDb < threshold;
        if (fell)
            return window[i - 1]->seconds;
    }
    return std::nullopt;
}

// Each note that falls silent in the take before the next ends that long before the take's fall as
// the render's notes take to fall after their ends.
void PerformanceFollow::followEnds (const analysis::RecordingAnalysis& heard,
                                    const analysis::RecordingAnalysis& played)
{
    const auto nextStart = [&] (size_t n)
    { return n + 1 < notes.size() ? notes[n + 1].start : std::max (heard.durationSeconds, notes[n].end); };
    std::vector<std::optional<double>> takeFalls (notes.size());
    std::vector<float> lags;
    for (size_t n = 0; n < notes.size(); ++n)
    {
        const auto& note = notes[n];
        const double to = nextStart (n) - nextOnsetSeconds;
        takeFalls[n] = fallTime (heard, note.start + heldFromSeconds, to);
        const auto renderFalls = fallTime (played, note.start + heldFromSeconds, to);
        if (renderFalls && note.end > note.start) // a note with no end of its own tells nothing
            lags.push_back ((float) (*renderFalls - note.end));
    }
    const double lag = lags.empty() ? 0.0 : std::max (0.0, (double) median (lags));
    for (size_t n = 0; n < notes.size(); ++n)
    {
        if (!takeFalls[n])
            continue; // the take plays on into the next note: the transcription's end stands
        auto& note = notes[n];
        const double earliest = note.start + shortestNoteSeconds;
        note.end =
            std::clamp (*takeFalls[n] - lag, earliest, std::max (earliest, nextStart (n) - gapSeconds));
    }
}
} // namespace fit
