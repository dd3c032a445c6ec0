#pragma once

// A short melody of known notes, written as a recording (pure tones at A4 = 440 Hz, faded in and out so
// each onset is plain) and as the MIDI a transcription of it should give: the ground truth the demo's
// answer is measured against, and a stand-in transcriber that hands the truth in.

#include "RecordingFixtures.h"
#include "processor/DemoAnswer.h"
#include "engine/KeyswitchTable.h"

#include <cmath>
#include <vector>

namespace tones
{
struct Note
{
    int midiNote;
    double startSeconds, endSeconds;
};

inline double frequencyOf (int midiNote, double a4Hz = 440.0)
{
    return a4Hz * std::pow (2.0, (midiNote - 69) / 12.0);
}

// Apart by more than the instrument's release, so each of its answers starts from silence.
inline const std::vector<Note> melody{{62, 0.30, 0.80}, {66, 1.15, 1.65}, {69, 2.00, 2.60}, {64, 2.95, 3.50}};
inline constexpr double melodySeconds = 3.9;

// Mono, 48 kHz: each note a sine at half scale with 10 ms ramps, silence between.
inline bool writeMelody (const juce::File& file, const std::vector<Note>& notes = melody,
                         double seconds = melodySeconds)
{
    constexpr double rate = 48000.0, rampSeconds = 0.01;
    return recordings::write (file, recordings::Format::wav, rate, 1, seconds,
                              [&] (int, int i)
                              {
                                  const double t = i / rate;
                                  for (const auto& n : notes)
                                      if (t >= n.startSeconds && t < n.endSeconds)
                                      {
                                          const double edge = std::min (t - n.startSeconds, n.endSeconds - t);
                                          const double gain = std::min (1.0, edge / rampSeconds);
                                          return (float) (0.5 * gain * std::sin (2.0 * juce::MathConstants<double>::pi *
                                                                                   frequencyOf (n.midiNote) * t));
                                      }
                                  return 0.0f;
                              });
}

// The notes as channel-1 MIDI: the breath and a plain articulation (a short attack without its scoop, no
// vibrato) set up at 0, then each note on and off at its times.
inline std::vector<TimedMidiEvent> eventsOf (const std::vector<Note>& notes)
{
    std::vector<TimedMidiEvent> events{{0.0, {0xb0, 1, 100}, 3},
                                       {0.0, {0x90, (std::uint8_t) keyswitchNote ("Short"), 127}, 3},
                                       {0.0, {0x90, (std::uint8_t) keyswitchNote ("Off"), 127}, 3}};
    for (const auto& n : notes)
    {
        events.push_back ({n.startSeconds, {0x90, (std::uint8_t) n.midiNote, 100}, 3});
        events.push_back ({n.endSeconds, {0x80, (std::uint8_t) n.midiNote, 0}, 3});
    }
    return events;
}

// A transcriber that already knows what was played.
inline DemoAnswer::Transcriber knowing (const std::vector<Note>& notes = melody)
{
    return [notes] (const juce::File&, const std::function<bool (float)>&)
    { return DemoAnswer::Transcription{eventsOf (notes), 440.0f, {}}; };
}
} // namespace tones
