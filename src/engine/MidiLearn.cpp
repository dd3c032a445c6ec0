/*
 * Turns MIDI controller changes into moves of the instrument's controls, through slots that hold
 * one controller number, or none, per target. The message thread arms a target with learn(); the
 * next learnable number to reach controller() on the audio thread goes into that target's slot and
 * ends the wait. Later changes of that number are looked up in the same slots and come back as a
 * target and a 0..1 value. describe() and read() carry the slots to and from the saved text.
 */
#include "engine/MidiLearn.h"

#include "engine/MidiBytes.h"

#include <algorithm>
#include <charconv>

namespace
{
constexpr int bankSelect = 0;
constexpr int bankSelectFine = 32;
constexpr int dataIncrement = 96;
constexpr int lastParameterNumber = 101;   // 96..101: data steps, non-registered and registered numbers
constexpr int firstChannelMode = 120;      // 120..127: sound off, reset, local, notes off, omni, poly

std::optional<size_t> targetOfWord (std::string_view word)
{
    // The index found serves as the slot in the mappings, and slots are cast to LearnTarget
    // elsewhere, so the table must keep the enum's order.
    for (size_t i = 0; i < learnTargetTable.size(); ++i)
        if (word == learnTargetTable[i].word)
            return i;
    return std::nullopt;
}
} // namespace

MidiLearn::MidiLearn()
{
    // Zero is a real controller number, so an empty slot needs -1; likewise a coarse value of 0 is
    // real and -1 means none has come yet.
    for (auto& c : controllers)
        c.store (noController);
    coarse.fill (-1);
}

bool MidiLearn::isLearnable (int controller)
{
    // read() relies on these bounds: a number that passes is below 120 and can index its 128
    // flags.
    return controller >= 0 && controller < firstChannelMode && controller != bankSelect &&
           controller != bankSelectFine && controller != midi::dataEntryController &&
           controller != midi::dataEntryFineController &&
           !(controller >= dataIncrement && controller <= lastParameterNumber);
}

bool MidiLearn::isBreathController (int controller)
{
    return controller == midi::modWheelController || controller == midi::breathController ||
           controller == midi::expressionController;
}

void MidiLearn::learn (LearnTarget target)
{
    learningTarget.store ((int) target);
}

void MidiLearn::stopLearning()
{
    learningTarget.store (noController);
}

std::optional<LearnTarget> MidiLearn::learning() const
{
    const int target = learningTarget.load();
    return target == noController ? std::nullopt : std::optional ((LearnTarget) target);
}

void MidiLearn::forget (LearnTarget target)
{
    controllers[(size_t) target].store (noController);
}

MidiLearn::Mappings MidiLearn::mappings() const
{
    // Slots are loaded one by one, so a learn on the audio thread in the meantime can leave this
    // copy part old, part new.
    Mappings now{};
    for (size_t i = 0; i < controllers.size(); ++i)
        now[i] = controllers[i].load();
    return now;
}

void MidiLearn::setMappings (const Mappings& mappings)
{
    for (size_t i = 0; i < controllers.size(); ++i)
        controllers[i].store (mappings[i]);
}

int MidiLearn::controllerOf (LearnTarget target) const
{
    return controllers[(size_t) target].load();
}

std::string MidiLearn::describe (const Mappings& mappings)
{
    std::string text;
    for (size_t i = 0; i < mappings.size(); ++i)
        if (mappings[i] != noController)
        {
            if (!text.empty())
                text += ' ';
            text += std::to_string (mappings[i]);
            text += ':';
            text += learnTargetTable[i].word;
        }
    return text;
}

std::optional<MidiLearn::Mappings> MidiLearn::read (std::string_view text)
{
    Mappings mappings{};
    mappings.fill (noController);
    std::array<bool, 128> taken{};
    while (!text.empty())
    {
        // Without a space, find gives npos and the minimum makes the rest of the text the last
        // item. "74:vibratoAmount 20:attack" first yields the 16 characters before the space, then
        // drops 17. A doubled space yields an empty item, which has no colon and so refuses the
        // text.
        const auto end = std::min (text.find (' '), text.size());
        const auto item = text.substr (0, end);
        text.remove_prefix (std::min (end + 1, text.size()));
        const auto colon = item.find (':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        int controller = -1;
        const auto [last, error] = std::from_chars (item.data(), item.data() + colon, controller);
        const auto target = targetOfWord (item.substr (colon + 1));
        // The number must fill everything before the colon, so "7x:attack" is refused. isLearnable
        // has to come before taken, whose index it keeps in bounds.
        if (error != std::errc() || last != item.data() + colon || !isLearnable (controller) || !target.has_value() ||
            mappings[*target] != noController || taken[(size_t) controller])
            return std::nullopt;
        mappings[*target] = controller;
        taken[(size_t) controller] = true;
    }
    return mappings;
}

std::optional<MidiLearn::Move> MidiLearn::controller (int number, int value)
{
    // A number that cannot be learned leaves the wait armed. After learning, the same message goes
    // on below and already moves its new control.
    if (const int waiting = learningTarget.load(); waiting != noController && isLearnable (number))
    {
        // One controller per target and one target per controller: the new mapping replaces both.
        for (auto& c : controllers)
            if (c.load() == number)
                c.store (noController);
        controllers[(size_t) waiting].store (number);
        learningTarget.store (noController);
    }

    const auto unit = (float) value / (float) midi::maxDataValue;
    for (size_t i = 0; i < controllers.size(); ++i)
        if (controllers[i].load() == number)
        {
            // Kept for the fine part that may follow.
            if (number < (int) coarse.size())
                coarse[(size_t) number] = value;
            return Move{(LearnTarget) i, unit};
        }

    // The fine partner of a learned coarse controller refines the value the coarse part set.
    const int partner = number - midi::finePartOffset;
    // With 20 learned, value 64 gives 64/127 = 0.504; then 52 with value 64 gives (64 + 0.5)/127 =
    // 0.508. Coarse 127 with a fine part above 0 would pass 1, hence the limit.
    if (partner >= 0 && partner < (int) coarse.size() && coarse[(size_t) partner] >= 0)
        for (size_t i = 0; i < controllers.size(); ++i)
            if (controllers[i].load() == partner)
                return Move{(LearnTarget) i,
                            std::min (((float) coarse[(size_t) partner] + (float) value / (float) midi::fineSteps) /
                                          (float) midi::maxDataValue,
                                      1.0f)};
    return std::nullopt;
}
