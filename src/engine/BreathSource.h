#pragma once

// Which MIDI input blows into the instrument: the mod wheel (with expression), a breath controller,
// channel aftertouch, or expression alone. The processor's MIDI handling and state, the editor's
// pop-up, the application's menu and tolvo-render all read this one table.

#include <array>
#include <cstring>
#include <optional>

// The values of the processor's `breathSource` atomic.
enum class BreathSource
{
    modWheel = 0,  // controller 1 times controller 11, as the instrument has always played
    breathCC2 = 1, // controller 2 in place of the mod wheel
    aftertouch = 2,
    expressionOnly = 3, // the wheel's factor held at 1, controller 11 alone shapes the breath
};

struct BreathSourceRow
{
    BreathSource source;
    const char* word;     // the value saved in the state and given to tolvo-render's --breath
    const char* menuText; // the item in the editor's pop-up and the application's menu
};

inline constexpr std::array<BreathSourceRow, 4> breathSourceTable{{
    {BreathSource::modWheel, "wheel", "Mod wheel \xc3\x97 expression"},
    {BreathSource::breathCC2, "cc2", "Breath controller (CC2)"},
    {BreathSource::aftertouch, "aftertouch", "Aftertouch"},
    {BreathSource::expressionOnly, "cc11", "Expression (CC11) only"},
}};

// The name of the state tree's property that holds the choice; absent means the mod wheel.
inline constexpr const char* breathSourceProperty = "breathSource";

inline const BreathSourceRow& breathSourceRow (BreathSource source)
{
    for (const auto& row : breathSourceTable)
        if (row.source == source)
            return row;
    return breathSourceTable[0];
}

// The source a saved or typed word names, or nothing for a word no row has.
inline std::optional<BreathSource> breathSourceFromWord (const char* word)
{
    for (const auto& row : breathSourceTable)
        if (std::strcmp (row.word, word) == 0)
            return row.source;
    return std::nullopt;
}
