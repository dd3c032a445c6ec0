#pragma once

// What the player has chosen for the articulation: attack type, vibrato mode and trill, as the
// keyswitches, the editor's buttons and the demo set it. A plain snapshot of the processor's
// articulation atomics, used wherever the choice is saved, compared or shown.

#include <atomic>
#include <cstdint>

// The values of the processor's `articulationType` atomic.
enum class AttackType : std::int32_t
{
    swell = 0,
    soft = 1,
    shortAttack = 2
};

// The values of the processor's `demoCommand` atomic: the editor posts a request, the audio thread takes it.
namespace DemoCommand
{
inline constexpr int none = 0;
inline constexpr int start = 1;
inline constexpr int stop = 2;
} // namespace DemoCommand

// The values of the processor's `demoState` atomic.
namespace DemoState
{
inline constexpr int idle = 0;
inline constexpr int playingReference = 1; // the recording's segment sounds
inline constexpr int answering = 2;        // the synthesizer plays the phrase over the same span
} // namespace DemoState

struct ArticulationChoice
{
    std::int32_t articulationType = (std::int32_t) AttackType::swell;
    bool autoVibrato = true;
    bool fastVibrato = false;
    std::int32_t trillInterval = 0; // semitones above the note: 0, 1 or 2
    bool trillContinuous = true;

    bool operator== (const ArticulationChoice&) const = default;
};

// The processor's articulation atomics, handed by reference to what reads and sets them whole (the
// demo saves them at its start and gives them back at its end). Each is loaded or stored on its own.
struct ArticulationAtomics
{
    std::atomic<float>& modWheel;
    std::atomic<int>& articulationType;
    std::atomic<bool>& autoVibrato;
    std::atomic<bool>& fastVibrato;
    std::atomic<int>& trillInterval;
    std::atomic<bool>& trillContinuous;

    ArticulationChoice load() const
    {
        return {articulationType.load(), autoVibrato.load(), fastVibrato.load(), trillInterval.load(),
                trillContinuous.load()};
    }
};
