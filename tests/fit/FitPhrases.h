#pragma once

// Phrases for the fit's tests: held notes at their own breaths, played by the instrument (with a tone
// profile or without) or by a General MIDI instrument through Debian's fluidsynth and its sound font.

#include "analysis/MonoRecording.h"
#include "match/PerformanceRenderer.h"
#include "match/StandardMidiFileWriter.h"
#include "processor/EngineSetup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace fitphrases
{
constexpr double rate = 48000.0;

inline TimedMidiEvent message (double seconds, int status, int data1, int data2)
{
    return {seconds, {(std::uint8_t) status, (std::uint8_t) data1, (std::uint8_t) data2}, 3};
}

struct PlayedNote
{
    int midiNote;
    int breath; // the mod wheel, 0..127
};

// A phrase of held notes, each 0.9 s with a 0.1 s breath between, at its own breath: played by the
// instrument, short attack and no vibrato, or by a General MIDI instrument.
inline std::vector<TimedMidiEvent> phraseEvents (const std::vector<PlayedNote>& notes, int program)
{
    std::vector<TimedMidiEvent> events{message (0.0, 0xb0, 11, 127), message (0.0, 0x90, 26, 127),
                                       message (0.0, 0x90, 29, 127)};
    if (program >= 0)
        events = {TimedMidiEvent{0.0, {(std::uint8_t) 0xc0, (std::uint8_t) program, 0}, 2},
                  message (0.0, 0xb0, 7, 127)};
    double t = 0.2;
    for (const auto& note : notes)
    {
        events.push_back (message (t - 0.05, 0xb0, 1, note.breath));
        if (program >= 0)
            events.push_back (message (t - 0.05, 0xb0, 11, note.breath)); // the sampled instrument's swell
        events.push_back (message (t, 0x90, note.midiNote, program >= 0 ? note.breath : 100));
        events.push_back (message (t + 0.9, 0x80, note.midiNote, 0));
        t += 1.0;
    }
    return events;
}

inline double phraseSeconds (const std::vector<PlayedNote>& notes)
{
    return 0.2 + (double) notes.size() + 0.5;
}

inline analysis::MonoRecording renderedBy (const std::vector<TimedMidiEvent>& events, double seconds,
                                    const std::optional<ToneProfile>& profile)
{
    PerformanceRenderer::Request request;
    request.events = &events;
    request.sampleRate = rate;
    request.seconds = seconds;
    request.configure = [&] (EngineSetup& setup) { setup.setToneProfile (profile); };
    std::string error;
    auto samples = PerformanceRenderer::render (request, error);
    EXPECT_TRUE (samples.has_value()) << error;
    return analysis::MonoRecording::fromSamples (samples ? std::move (*samples) : std::vector<float>{}, rate);
}

// The General MIDI instrument `program` playing the notes, through fluidsynth and its sound font.
inline std::optional<analysis::MonoRecording> sampled (const std::vector<PlayedNote>& notes, int program)
{
    const auto folder = juce::File::createTempFile ("tolvo-fit");
    folder.createDirectory();
    const auto midiFile = folder.getChildFile ("phrase.mid");
    const auto wavFile = folder.getChildFile ("phrase.wav");
    const auto bytes = StandardMidiFileWriter::write (phraseEvents (notes, program), 440.0f);
    midiFile.replaceWithData (bytes.data(), bytes.size());
    const auto command = "fluidsynth -ni -g 0.6 -R 0 -C 0 -F '" + wavFile.getFullPathName().toStdString() +
                         "' -r 48000 /usr/share/sounds/sf2/FluidR3_GM.sf2 '" +
                         midiFile.getFullPathName().toStdString() + "' > /dev/null 2>&1";
    if (std::system (command.c_str()) != 0)
        return std::nullopt;
    std::string error;
    auto recording = analysis::MonoRecording::read (wavFile, {}, error);
    folder.deleteRecursively();
    return recording;
}

inline std::vector<PlayedNote> transposed (std::vector<PlayedNote> notes, int semitones)
{
    for (auto& note : notes)
        note.midiNote += semitones;
    return notes;
}

// True where fluidsynth and the sound font are installed (Linux, after scripts/setup.sh).
inline bool canPlaySampled()
{
#ifdef _WIN32
    return false;
#else
    return juce::File ("/usr/bin/fluidsynth").existsAsFile() && juce::File ("/usr/share/sounds/sf2/FluidR3_GM.sf2").existsAsFile();
#endif
}
} // namespace fitphrases
