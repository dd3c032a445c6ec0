#pragma once

// What the player set beside the four parameters, kept with the state so that a restart or a reopened
// project brings it back: the articulation, the "Settings" sliders, and the reference recording with
// its A-B loop. Written to and read from attributes of the state document's root; message thread.

#include "engine/ArticulationChoice.h"
#include "engine/EngineSettings.h"
#include "engine/MidiLearn.h"
#include "engine/WindSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

class SessionState
{
public:
    // The ranges of the "Settings" sliders, the engine's; a saved value outside them is refused.
    using Range = EngineSettings::Range;
    static constexpr Range modWheelRange = EngineSettings::modWheelRange;
    static constexpr Range vibratoAmountRange = EngineSettings::vibratoAmountRange;
    static constexpr Range vibratoSpeedRange = EngineSettings::vibratoSpeedRange;
    static constexpr Range trillSpeedRange = EngineSettings::trillSpeedRange;

    // Loop points beyond the longest recording the player accepts cannot belong to one.
    static constexpr double maxLoopSeconds = 24.0 * 3600.0;

    // Longer than any path a file system hands out.
    static constexpr int maxPathLength = 4096;

    ArticulationChoice articulation;
    float modWheel = 0.45f;
    float vibratoAmount = 1.0f;
    float vibratoSpeed = 1.0f;
    float trillSpeed = 1.0f;

    // The wind player's breath response, bend range and transposition. Kept only where they differ
    // from the defaults, and back at the defaults when a state holds none of them.
    WindSettings wind;

    // The tuning, as the texts of its two files: no scale is equal temperament, no map the keys laid
    // out from middle C. Kept only when set; read through the tuning door, so a damaged one refuses the
    // whole state.
    juce::String tuningScale;
    juce::String tuningKeyboardMap;
    bool followTuningMessages = false;

    bool mpeInput = false; // Tools > "MIDI input" > "MPE"

    // The learned controllers; none in a state that holds none.
    MidiLearn::Mappings midiControllers = noControllers();
    static MidiLearn::Mappings noControllers() { return EngineSettings::noControllers(); }

    juce::String referencePath; // the recording's full path; empty when none is loaded
    double loopStartSeconds = 0.0;
    double loopEndSeconds = 0.0;
    bool loopEnabled = false;

    // Sets every field as an attribute of the state's root. Without a recording, the recording's
    // attributes are removed, so a state never names a file that was not playing.
    void writeTo (juce::ValueTree& root) const;

    // The session a state document describes. Each attribute it lacks keeps its value in `current`
    // (states saved before the session was kept have none); an attribute that is present but not
    // exactly a number, a known choice or an absolute path in range gives nothing, and the caller
    // refuses the whole state.
    static std::optional<SessionState> readFrom (const juce::XmlElement& root, const SessionState& current);

    // What of it the engine plays with.
    EngineSettings engineSettings() const
    {
        return {articulation, modWheel, vibratoAmount, vibratoSpeed, trillSpeed, wind, followTuningMessages,
                mpeInput, midiControllers};
    }

    bool operator== (const SessionState&) const = default;
};
