#pragma once

// What an MPE controller means, channel by channel: its zones (from the MPE configuration message, or
// a lower zone of 15 member channels before any), each zone's bend ranges, the bend of every channel
// and which channel the sounding note came from. The processor plays the voice from it; the last note
// played sounds, as the held-note stack has it, and its channel's bend plus its zone's manager bend
// bend it. Audio thread only; plain arithmetic, no allocation.

#include <array>
#include <cstdint>

class MpeInput
{
public:
    static constexpr int numChannels = 16;
    static constexpr int lowerManager = 0; // channel 1
    static constexpr int upperManager = 15; // channel 16
    static constexpr float defaultMemberBendRange = 48.0f;
    static constexpr float defaultManagerBendRange = 2.0f;
    static constexpr float widestBendRange = 96.0f;

    MpeInput() { reset(); }

    // The layout before any configuration message: a lower zone of 15 member channels, no upper zone.
    void reset();

    // The configuration message: on channel 1 the lower zone gets `memberChannels` members, on
    // channel 16 the upper zone; 0 removes the zone. The other zone shrinks to make room, and the
    // zone's bend ranges return to their defaults.
    void configure (int managerChannel, int memberChannels);

    // A key now sounds from `channel`: the last note played, or, after a release, the note the voice
    // returns to (keyNowSounding).
    void noteOn (int channel, int key);
    void keyNowSounding (int key);

    // The 14-bit wheel of a channel.
    void pitchBend (int channel, int value);

    // Registered-parameter selection and data entry of a channel: the bend range (RPN 0) of its zone's
    // members or manager, and the configuration message (RPN 6). True when the controller was one of
    // these and is taken here.
    bool controller (int channel, int number, int value);

    bool isSounding (int channel) const { return channel == soundingChannel; }
    int sounding() const { return soundingChannel; }

    // The sounding note's bend: its channel's, plus its zone's manager channel's.
    float bendSemitones() const;

    int memberChannels (bool upper) const { return upper ? upperMembers : lowerMembers; }

private:
    enum class Role
    {
        outside, // in no zone: its own bend at the manager's default range
        lowerManager,
        lowerMember,
        upperManager,
        upperMember
    };
    Role roleOf (int channel) const;
    void rangeData (int channel, float semitones);

    int lowerMembers = 15, upperMembers = 0;
    std::array<float, 2> memberRange{}, managerRange{}; // lower, upper
    std::array<float, numChannels> bend{};              // -1 .. just under 1
    std::array<int, numChannels> parameterHigh{}, parameterLow{};
    std::array<std::uint8_t, 128> keyChannel{};
    int soundingChannel = 1;
};
