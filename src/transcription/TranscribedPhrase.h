#pragma once

// How the instrument plays what was heard in a recording: the notes of a transcription as the MIDI a
// player would send it (velocities, a breath curve on the mod wheel and expression, the vibrato and
// trill keyswitches, legato as overlapping notes), with the take's tuning for "Tune A4". Any thread;
// holds no state.

#include "analysis/RecordingAnalysis.h"
#include "io/MidiFileReader.h"

#include <vector>

class TranscribedPhrase
{
public:
    // Where the breath comes from: each note's tone, read through the voice's own (the recording's gain
    // is then the master level's, outputLevelDb), or the take's loudest level, played just under full
    // breath at the instrument's own level.
    enum class Dynamics
    {
        fromTone,
        fromLoudestLevel
    };

    // Channel messages on MIDI channel 1, sorted by time, in seconds from the start of the analysed
    // span; the set-up messages (breath, articulation keyswitches) at 0. Empty when no notes were heard.
    static std::vector<TimedMidiEvent> events (const analysis::RecordingAnalysis& analysis,
                                               Dynamics dynamics = Dynamics::fromLoudestLevel);

    // The master level ("level", dB) that plays the events of Dynamics::fromTone at the take's own level:
    // the recording's gain, read against the breath its tone was blown with. 0 when the tone cannot be read.
    static float outputLevelDb (const analysis::RecordingAnalysis& analysis);

    // The notes a performance sounds (playing notes only, keyswitches left out) at the tuning it is played
    // at: what a render of it is known to hold.
    static std::vector<analysis::ExpectedNote> expectedNotes (const std::vector<TimedMidiEvent>& events,
                                                               float a4Hz);

    // The take's tuning as a value "Tune A4" can hold.
    static float tuningA4 (const analysis::RecordingAnalysis& analysis);

    // The instrument's level rises in a straight line with its breath, this many dB per unit (measured
    // on held notes across the wheel's travel and expression).
    static constexpr float decibelsPerBreath = 20.0f;
};
