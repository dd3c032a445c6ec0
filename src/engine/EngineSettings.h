#pragma once

// What the player sets beside the parameters that the engine plays with: the articulation, the mod
// wheel, the "Settings" sliders, the wind set-up, the MIDI input's kind and the learned controllers.
// A plain value, handed to TolvoEngine::applySettings whole; the ranges are the sliders' own.

#include "engine/ArticulationChoice.h"
#include "engine/MidiLearn.h"
#include "engine/WindSettings.h"

struct EngineSettings
{
    struct Range
    {
        float min, max;
    };
    static constexpr Range modWheelRange{0.0f, 1.0f};
    static constexpr Range vibratoAmountRange{0.0f, 2.0f};
    static constexpr Range vibratoSpeedRange{0.5f, 1.5f};
    static constexpr Range trillSpeedRange{0.5f, 1.5f};

    ArticulationChoice articulation;
    float modWheel = 0.45f;
    float vibratoAmount = 1.0f;
    float vibratoSpeed = 1.0f;
    float trillSpeed = 1.0f;
    WindSettings wind;
    bool followTuningMessages = false;
    bool mpeInput = false;
    MidiLearn::Mappings midiControllers = noControllers();

    static MidiLearn::Mappings noControllers()
    {
        MidiLearn::Mappings none{};
        none.fill (MidiLearn::noController);
        return none;
    }
};
