#pragma once

// Controllers the player has taught the instrument: each knob, "Settings" slider and keyswitch group
// may be taken over by one MIDI controller, learned from the next one moved. A controller of 0 to 31
// whose fine partner (32 higher) follows it moves its control to 14 bits. Controllers with a fixed
// meaning (bank select, data entry and its steps, the parameter numbers and the channel-mode messages)
// cannot be learned; the breath controllers can, and then no longer blow. The message thread asks for
// learning, forgets and reads the mappings; the audio thread learns and reads them; each mapping is one
// atomic. No allocation on the audio thread.

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

// What a controller can take over, in the order the list shows them.
enum class LearnTarget : int
{
    modWheel,
    vibratoAmount,
    vibratoSpeed,
    trillSpeed,
    attack,  // the "Type" keyswitches
    vibrato, // the "Vibrato" keyswitches
    trill,   // the trill keyswitches: none, +1, +2
    level,   // the four knobs' parameters, in the parameter table's order
    room,
    a4,
    refLevel
};

struct LearnTargetRow
{
    LearnTarget target;
    const char* word; // in the state
    const char* name; // in the menus and the list
};

inline constexpr std::array<LearnTargetRow, 11> learnTargetTable{{
    {LearnTarget::modWheel, "modWheel", "Mod wheel (CC1)"},
    {LearnTarget::vibratoAmount, "vibratoAmount", "Vibrato amount"},
    {LearnTarget::vibratoSpeed, "vibratoSpeed", "Vibrato speed"},
    {LearnTarget::trillSpeed, "trillSpeed", "Trill speed"},
    {LearnTarget::attack, "attack", "Type"},
    {LearnTarget::vibrato, "vibrato", "Vibrato"},
    {LearnTarget::trill, "trill", "Trills"},
    {LearnTarget::level, "level", "Master"},
    {LearnTarget::room, "room", "Reverb"},
    {LearnTarget::a4, "a4", "Tune A4"},
    {LearnTarget::refLevel, "refLevel", "Reference"},
}};

// The first knob target; the knobs follow in the parameter table's order.
inline constexpr int firstKnobTarget = (int) LearnTarget::level;

class MidiLearn
{
public:
    static constexpr int noController = -1;
    using Mappings = std::array<int, learnTargetTable.size()>; // a controller per target, or noController

    MidiLearn();

    static bool isLearnable (int controller);
    // The controllers that blow (mod wheel, breath, expression): learnable, but then they no longer do.
    static bool isBreathController (int controller);

    // Message thread.
    void learn (LearnTarget target); // the next learnable controller moved takes `target` over
    void stopLearning();
    std::optional<LearnTarget> learning() const;
    void forget (LearnTarget target);
    Mappings mappings() const;
    void setMappings (const Mappings& mappings); // as read from a state
    int controllerOf (LearnTarget target) const;

    // "74:vibratoAmount 20:attack": the state's text for mappings, and back. Nothing for a text with an
    // unknown word, a controller that cannot be learned, or a target or controller named twice.
    static std::string describe (const Mappings& mappings);
    static std::optional<Mappings> read (std::string_view text);

    struct Move
    {
        LearnTarget target;
        float unit; // 0..1
    };
    // Audio thread: a controller change. The control it moves, learning it first if one is waiting; or
    // nothing for a controller that is not learned, which keeps its usual meaning.
    std::optional<Move> controller (int number, int value);

private:
    std::array<std::atomic<int>, learnTargetTable.size()> controllers;
    std::atomic<int> learningTarget{noController};
    std::array<int, 32> coarse{}; // audio thread: the last coarse part of 0..31, or -1
};
