#pragma once

// The factory's fitted instruments and the phrases they are fitted and judged on: each instrument's
// General MIDI source, its playing range, a phrase across the whole range soft and loud to fit on, and one
// phrase in each third of the range (low, middle, high) held out of the fit to judge it. The phrases are
// played by Debian's fluidsynth with its General MIDI sound font (FluidR3_GM). Used by
// tolvo-fit-instrument (scripts/fit-instruments.sh) and by the test that checks the committed files.
// Any thread; holds no state.

#include "analysis/MonoRecording.h"
#include "match/StandardMidiFileWriter.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace factoryinstruments
{
inline constexpr const char* soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
inline constexpr const char* soundFontName = "FluidR3_GM (Debian's fluid-soundfont-gm, MIT licence)";

struct Source
{
    const char* stem;  // the file's name in instruments/
    const char* name;  // what players see
    int program;       // General MIDI, from 0
    int lowestNote, highestNote; // sounding MIDI notes at A4 = 440 Hz; never a keyswitch (below 36)
    const char* sampled; // the sound font's instrument
};

inline constexpr std::array<Source, 8> sources{{
    {"clarinet", "Clarinet", 71, 50, 89, "Clarinet"},
    {"oboe", "Oboe", 68, 58, 89, "Oboe"},
    {"english-horn", "English horn", 69, 52, 81, "English Horn"},
    {"bassoon", "Bassoon", 70, 36, 72, "Bassoon"},
    {"soprano-sax", "Soprano saxophone", 64, 56, 87, "Soprano Sax"},
    {"alto-sax", "Alto saxophone", 65, 49, 80, "Alto Sax"},
    {"tenor-sax", "Tenor saxophone", 66, 44, 75, "Tenor Sax"},
    {"baritone-sax", "Baritone saxophone", 67, 37, 68, "Baritone Sax"},
}};

inline constexpr std::array<const char*, 3> registers{"low", "middle", "high"};

struct Note
{
    int midiNote;
    int level;      // velocity and expression, 1..127
    double seconds; // held
};

inline TimedMidiEvent message (double seconds, int status, int data1, int data2)
{
    return {seconds, {(std::uint8_t) status, (std::uint8_t) data1, (std::uint8_t) data2}, 3};
}

// Notes one after another with a tenth of a second's breath between, each at its own level (the sampled
// instrument's velocity and its expression controller).
inline std::vector<TimedMidiEvent> eventsOf (const std::vector<Note>& notes, int program)
{
    std::vector<TimedMidiEvent> events{TimedMidiEvent{0.0, {(std::uint8_t) 0xc0, (std::uint8_t) program, 0}, 2},
                                       message (0.0, 0xb0, 7, 127)};
    double t = 0.3;
    for (const auto& note : notes)
    {
        events.push_back (message (t - 0.05, 0xb0, 11, note.level));
        events.push_back (message (t, 0x90, note.midiNote, note.level));
        events.push_back (message (t + note.seconds, 0x80, note.midiNote, 0));
        t += note.seconds + 0.1;
    }
    events.push_back (message (t + 0.5, 0xb0, 11, 127));
    return events;
}

// Up the range in whole tones and down it in the semitones between, soft and loud in turn: every note
// of the range, each at two levels over the phrase's two passes.
inline std::vector<Note> fittingPhrase (const Source& source)
{
    static constexpr int levels[] = {35, 110, 60, 127, 45, 90, 75, 20};
    std::vector<Note> notes;
    size_t i = 0;
    for (int n = source.lowestNote; n <= source.highestNote; n += 2, ++i)
        notes.push_back ({n, levels[i % std::size (levels)], 0.8});
    const int topBetween = (source.highestNote - source.lowestNote) % 2 == 1 ? source.highestNote : source.highestNote - 1;
    for (int n = topBetween; n > source.lowestNote; n -= 2, ++i)
        notes.push_back ({n, levels[(i + 3) % std::size (levels)], 0.8});
    return notes;
}

// The notes of one third of the range (0 low, 1 middle, 2 high).
inline std::pair<int, int> registerSpan (const Source& source, int which)
{
    const int span = source.highestNote - source.lowestNote + 1;
    const int from = source.lowestNote + span * which / 3;
    const int to = source.lowestNote + span * (which + 1) / 3 - 1;
    return {from, to};
}

// Eight notes within one third of the range, in another order, at other levels and lengths than the
// fitting phrase's: a phrase the fit never heard.
inline std::vector<Note> heldOutPhrase (const Source& source, int which)
{
    const auto [from, to] = registerSpan (source, which);
    const int width = to - from;
    static constexpr double positions[] = {0.5, 0.1, 0.8, 0.3, 1.0, 0.6, 0.0, 0.4};
    static constexpr int levels[] = {100, 50, 120, 30, 80, 65, 115, 40};
    static constexpr double lengths[] = {1.2, 0.6, 0.9, 1.4, 0.5, 1.0, 0.7, 1.1};
    std::vector<Note> notes;
    for (size_t i = 0; i < std::size (positions); ++i)
        notes.push_back ({from + (int) std::lround (positions[i] * width), levels[i], lengths[i]});
    return notes;
}

// The notes played by the sampled instrument, at 48 kHz; nothing (with the reason) when fluidsynth fails.
inline std::optional<analysis::MonoRecording> played (const std::vector<Note>& notes, const Source& source,
                                                      std::string& error)
{
    const auto folder = juce::File::createTempFile ("tolvo-instrument");
    folder.createDirectory();
    const auto midiFile = folder.getChildFile ("phrase.mid");
    const auto wavFile = folder.getChildFile ("phrase.wav");
    const auto bytes = StandardMidiFileWriter::write (eventsOf (notes, source.program), 440.0f);
    midiFile.replaceWithData (bytes.data(), bytes.size());
    const auto command = "fluidsynth -ni -g 0.6 -R 0 -C 0 -F '" + wavFile.getFullPathName().toStdString() +
                         "' -r 48000 " + soundFont + " '" + midiFile.getFullPathName().toStdString() +
                         "' > /dev/null 2>&1";
    std::optional<analysis::MonoRecording> recording;
    if (std::system (command.c_str()) != 0)
        error = "fluidsynth could not play the phrase";
    else
        recording = analysis::MonoRecording::read (wavFile, {}, error);
    folder.deleteRecursively();
    return recording;
}
} // namespace factoryinstruments
