/*
 * Works out how far the sounding note is bent, in semitones, from messages that arrive channel by
 * channel. controller() follows each channel's parameter selection and hands data entry to
 * configure() or rangeData(), which set the zones' sizes and bend ranges, while pitchBend() stores
 * each wheel as a fraction. noteOn() and keyNowSounding() choose the channel that counts.
 * bendSemitones() combines these when asked, so a new range or layout also applies to a wheel
 * already held. Channels count from 0 and index the arrays unchecked, so callers must pass 0 to
 * 15.
 */
#include "engine/MpeInput.h"

#include "engine/MidiBytes.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int noParameter = midi::noRegisteredParameter;
constexpr int configurationParameter = 6; // RPN 6: the MPE configuration message
constexpr int lastMemberChannels = 15;
} // namespace

void MpeInput::reset()
{
    lowerMembers = lastMemberChannels;
    upperMembers = 0;
    memberRange.fill (defaultMemberBendRange);
    managerRange.fill (defaultManagerBendRange);
    bend.fill (0.0f);
    parameterHigh.fill (noParameter);
    parameterLow.fill (noParameter);
    // Before a first note, the keys and the sounding note stand on index 1, the lower zone's first
    // member.
    keyChannel.fill (1);
    soundingChannel = 1;
}

void MpeInput::configure (int managerChannel, int memberChannels)
{
    const int members = std::clamp (memberChannels, 0, lastMemberChannels);
    // The two zones share the fourteen channels between their managers.
    if (managerChannel == lowerManager)
    {
        lowerMembers = members;
        // With 10 lower members the upper zone keeps at most 4; with 15, the -1 is raised to 0 and
        // the upper zone goes. The upper zone's ranges stay as they were.
        upperMembers = std::min (upperMembers, std::max (0, 14 - members));
        memberRange[0] = defaultMemberBendRange;
        managerRange[0] = defaultManagerBendRange;
    }
    else if (managerChannel == upperManager)
    {
        upperMembers = members;
        lowerMembers = std::min (lowerMembers, std::max (0, 14 - members));
        memberRange[1] = defaultMemberBendRange;
        managerRange[1] = defaultManagerBendRange;
    }
}

MpeInput::Role MpeInput::roleOf (int channel) const
{
    // A zone without members has no manager either. The lower zone is tested first, so with 15
    // members it owns index 15, otherwise the upper manager's place. Four upper members take 11 to
    // 14.
    if (lowerMembers > 0 && channel == lowerManager)
        return Role::lowerManager;
    if (lowerMembers > 0 && channel >= 1 && channel <= lowerMembers)
        return Role::lowerMember;
    if (upperMembers > 0 && channel == upperManager)
        return Role::upperManager;
    if (upperMembers > 0 && channel >= upperManager - upperMembers && channel < upperManager)
        return Role::upperMember;
    return Role::outside;
}

void MpeInput::noteOn (int channel, int key)
{
    // Remembered per key so that keyNowSounding() can find the channel again; the same key played
    // on another channel replaces it.
    if (key >= 0 && key < (int) keyChannel.size())
        keyChannel[(size_t) key] = (std::uint8_t) channel;
    soundingChannel = channel;
}

void MpeInput::keyNowSounding (int key)
{
    if (key >= 0 && key < (int) keyChannel.size())
        soundingChannel = keyChannel[(size_t) key];
}

void MpeInput::pitchBend (int channel, int value)
{
    // 0 gives -1, 8192 gives 0 and 16383 gives 8191/8192.
    bend[(size_t) channel] = (float) (value - midi::pitchBendCentre) / (float) midi::pitchBendCentre;
}

void MpeInput::rangeData (int channel, float semitones)
{
    const float range = std::clamp (semitones, 0.0f, widestBendRange);
    // One member's message sets the range for its zone's members together; from a channel outside
    // both zones it is dropped.
    switch (roleOf (channel))
    {
        case Role::lowerManager: managerRange[0] = range; break;
        case Role::lowerMember: memberRange[0] = range; break;
        case Role::upperManager: managerRange[1] = range; break;
        case Role::upperMember: memberRange[1] = range; break;
        case Role::outside: break;
    }
}

// The selection is kept per channel because its two halves come in separate messages. Data entry
// is taken even when it matches no parameter handled here, and then changes nothing.
bool MpeInput::controller (int channel, int number, int value)
{
    auto& high = parameterHigh[(size_t) channel];
    auto& low = parameterLow[(size_t) channel];
    if (number == midi::registeredHighController)
        high = value;
    else if (number == midi::registeredLowController)
        low = value;
    else if (number == midi::nonRegisteredHighController || number == midi::nonRegisteredLowController)
        high = low = noParameter;
    else if (number == midi::dataEntryController && high == 0 && low == configurationParameter)
        configure (channel, value);
    else if (number == midi::dataEntryController && high == 0 && low == midi::pitchBendSensitivity)
        rangeData (channel, (float) value);
    else if (number == midi::dataEntryFineController && high == 0 && low == midi::pitchBendSensitivity)
    {
        // Cents on top of the whole semitones the coarse part set.
        const auto role = roleOf (channel);
        const bool upper = role == Role::upperManager || role == Role::upperMember;
        const bool manager = role == Role::lowerManager || role == Role::upperManager;
        const float now = manager ? managerRange[upper ? 1 : 0] : memberRange[upper ? 1 : 0];
        // floor drops cents set earlier, so new ones replace them: a range of 2.5 with value 25
        // becomes 2.25. Outside the zones the range read is the lower members', but rangeData()
        // ignores the result.
        rangeData (channel, std::floor (now) + (float) value / 100.0f);
    }
    else
        return number == midi::dataEntryController || number == midi::dataEntryFineController;
    return true;
}

float MpeInput::bendSemitones() const
{
    const auto own = bend[(size_t) soundingChannel];
    switch (roleOf (soundingChannel))
    {
        case Role::lowerManager: return own * managerRange[0];
        case Role::upperManager: return own * managerRange[1];
        // The manager's wheel bends its members too: half up on a member at 48 plus a quarter up
        // on the manager at 2 gives 24 + 0.5 = 24.5 semitones. A note on the manager channel
        // itself counts that wheel once.
        case Role::lowerMember: return own * memberRange[0] + bend[(size_t) lowerManager] * managerRange[0];
        case Role::upperMember: return own * memberRange[1] + bend[(size_t) upperManager] * managerRange[1];
        case Role::outside: break;
    }
    return own * defaultManagerBendRange;
}
