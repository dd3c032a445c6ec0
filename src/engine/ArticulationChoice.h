#pragma once

// What the player has chosen for the articulation: attack type, vibrato mode and trill, as the
// keyswitches, the editor's buttons and the demo set it. A plain snapshot of the processor's
// articulation atomics, used wherever the choice is saved, compared or shown.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <type_traits>

// The codes below are kept as plain ints in the processor's `std::atomic<int>` members, which the editor,
// tolvo-render and saved projects read and write. Typed, a code never mixes with a number or with another
// code by accident; these two are the only way across.
template <typename Code>
concept IntCode = std::is_enum_v<Code> && std::same_as<std::underlying_type_t<Code>, int>;

template <IntCode Code> constexpr int toInt (Code code)
{
    return static_cast<int> (code);
}

// Keeps any int as it is, so a value no code names still compares unequal to every code.
template <IntCode Code> constexpr Code fromInt (int value)
{
    return static_cast<Code> (value);
}

// The values of the processor's `articulationType` atomic.
enum class AttackType : int
{
    swell = 0,
    soft = 1,
    shortAttack = 2
};

// The values of the processor's `demoCommand` atomic: the editor posts a request, the audio thread takes it.
enum class DemoCommand : int
{
    none = 0,
    start = 1,
    stop = 2
};

// The values of the processor's `demoState` atomic.
enum class DemoState : int
{
    idle = 0,
    playingReference = 1, // the recording's segment sounds
    answering = 2         // the synthesizer plays the phrase over the same span
};

struct ArticulationChoice
{
    std::int32_t articulationType = toInt (AttackType::swell);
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
