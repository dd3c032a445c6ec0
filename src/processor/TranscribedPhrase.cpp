#include "processor/TranscribedPhrase.h"

#include "processor/KeyswitchTable.h"
#include "processor/MidiBytes.h"
#include "processor/ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace
{
// Legato notes overlap, as the built-in phrase plays them: the next key goes down before the last is
// let go, so the voice glides instead of attacking again.
constexpr double legatoOverlapSeconds = 0.01;

// The instrument's loudness against breath (breath input times velocity), measured by rendering a
// held A4 ("Short" attack, vibrato off, room 0, level 0 dB, velocity 127, expression 127) with the mod
// wheel at 0, 8, 16, 32, 48, 64, 80, 96, 112 and 127 and reading the RMS of the settled second:
// -37.5, -31.6, -28.9, -24.8, -21.7, -19.0, -16.6, -14.3, -12.3 and -10.5 dBFS at breath 0.05 ... 1.40,
// and expression 64 and 32 at full wheel landing on the same line. The level is a straight line in the
// breath, 20.0 dB per unit, so one slope serves every note.
constexpr float measuredDbPerBreath = 20.0f;
// The wheel's breath: (wheel^exponent * scale + floor) * expression, as the processor reads it.
constexpr float wheelExponent = 0.55f;
constexpr float wheelScale = 1.35f;
constexpr float wheelFloor = 0.05f;
constexpr float fullBreath = wheelScale + wheelFloor;
// The take's loudest note is held just under full breath, keeping a little headroom for a swell.
constexpr float loudestBreath = 0.95f * fullBreath;

// The attack types by their 10 % to 90 % rise as the voice plays them: "Short" about 50 ms, "Soft"
// about 200 ms, "Swell" about 570 ms. A note takes the one nearest its own rise (on a log scale).
constexpr float shortSoftBoundarySeconds = 0.1f;
constexpr float softSwellBoundarySeconds = 0.34f;

// "Auto" vibrato runs at 4.2 Hz, "Fast" at 4.9 Hz: a faster vibrato than halfway takes "Fast".
constexpr float fastVibratoFromHz = 4.55f;

// The pitch wheel's reach either way at the instrument's default bend range.
constexpr float bendRangeCents = 200.0f;

std::uint8_t dataByte (float unit)
{
    return (std::uint8_t) std::clamp ((int) std::lround (unit * (float) midi::maxDataValue), 0,
                                      midi::maxDataValue);
}

TimedMidiEvent message (double seconds, int status, int data1, int data2)
{
    return {seconds, {(std::uint8_t) status, (std::uint8_t) data1, (std::uint8_t) data2}, 3};
}

TimedMidiEvent controller (double seconds, int number, std::uint8_t value)
{
    return message (seconds, midi::controlChange, number, value);
}

TimedMidiEvent keyswitch (double seconds, int note)
{
    return message (seconds, midi::noteOn, note, midi::maxDataValue);
}

int attackKeyswitch (float attackSeconds)
{
    if (attackSeconds < shortSoftBoundarySeconds)
        return keyswitchNote ("Short");
    if (attackSeconds < softSwellBoundarySeconds)
        return keyswitchNote ("Soft");
    return keyswitchNote ("Swell");
}

int vibratoKeyswitch (const analysis::AnalysedNote& note)
{
    if (!note.hasVibrato)
        return keyswitchNote ("Off");
    return note.vibratoRateHz >= fastVibratoFromHz ? keyswitchNote ("Fast") : keyswitchNote ("Auto");
}

int trillKeyswitch (int semitones)
{
    if (semitones == 1)
        return keyswitchNote ("Trill +1");
    if (semitones >= 2)
        return keyswitchNote ("Trill +2");
    return keyswitchNote ("No trill");
}

// The frames of a note past its attack, where the player holds the level; the whole note when the
// attack takes all of it.
std::vector<float> heldFrames (const analysis::AnalysedNote& note)
{
    const auto attackFrames = (size_t) std::ceil (std::max (0.0f, note.attackSeconds) / analysis::hopSeconds);
    if (attackFrames >= note.loudnessDb.size())
        return note.loudnessDb;
    return {note.loudnessDb.begin() + (std::ptrdiff_t) attackFrames, note.loudnessDb.end()};
}

float peakDb (const analysis::AnalysedNote& note)
{
    const auto held = heldFrames (note);
    return held.empty() ? -120.0f : *std::max_element (held.begin(), held.end());
}

// The level a note is held at: the median of its held frames, which a flicker of the level leaves alone.
float heldDb (const analysis::AnalysedNote& note)
{
    auto held = heldFrames (note);
    if (held.empty())
        return -120.0f;
    std::nth_element (held.begin(), held.begin() + (std::ptrdiff_t) (held.size() / 2), held.end());
    return held[held.size() / 2];
}

// The breath (input times velocity) that plays a level `belowLoudestDb` under the take's loudest.
float breathFor (float belowLoudestDb)
{
    return std::clamp (loudestBreath + belowLoudestDb / measuredDbPerBreath, 0.0f, fullBreath);
}

float wheelBreath (std::uint8_t wheelValue)
{
    const float wheel = (float) wheelValue / (float) midi::maxDataValue;
    return std::pow (wheel, wheelExponent) * wheelScale + wheelFloor;
}

// The wheel position that blows `breathInput` with full expression (the floor where it blows less).
std::uint8_t wheelFor (float breathInput)
{
    if (breathInput <= wheelFloor)
        return 0;
    return dataByte (std::pow ((breathInput - wheelFloor) / wheelScale, 1.0f / wheelExponent));
}

// Everything one note sends: its keyswitches, its breath, the note itself and, for a note that ends
// on its own, its release.
void addNote (std::vector<TimedMidiEvent>& out, const analysis::AnalysedNote& note, float takeLoudestDb,
              double releaseSeconds, std::optional<int>& lastAttack, std::optional<int>& lastVibrato,
              std::optional<int>& lastTrill)
{
    const double start = note.startSeconds;

    if (const int attack = attackKeyswitch (note.attackSeconds); !note.legato && attack != lastAttack)
    {
        out.push_back (keyswitch (start, attack));
        lastAttack = attack;
    }
    if (const int vibrato = vibratoKeyswitch (note); vibrato != lastVibrato)
    {
        out.push_back (keyswitch (start, vibrato));
        lastVibrato = vibrato;
    }
    if (const int trill = trillKeyswitch (note.trillSemitones); trill != lastTrill)
    {
        out.push_back (keyswitch (start, trill));
        lastTrill = trill;
    }

    // The wheel blows the note's loudest moment; expression follows the contour beneath it. Where the
    // heard velocity would ask for more than full breath, the note is struck harder instead.
    const float notePeakBreath = breathFor (peakDb (note) - takeLoudestDb);
    float velocity = std::clamp ((float) note.velocity / (float) midi::maxDataValue, 1.0f / 127.0f, 1.0f);
    velocity = std::max (velocity, notePeakBreath / fullBreath);
    const auto wheel = wheelFor (notePeakBreath / velocity);
    const float blown = wheelBreath (wheel) * velocity;
    out.push_back (controller (start, midi::modWheelController, wheel));

    // The voice's own envelope makes the rise: during the attack the breath already stands at the
    // level the attack reaches.
    const auto attackFrames = (size_t) std::ceil (std::max (0.0f, note.attackSeconds) / analysis::hopSeconds);
    std::optional<std::uint8_t> lastExpression;
    for (size_t frame = 0; frame < note.loudnessDb.size(); ++frame)
    {
        const size_t heard = std::min (std::max (frame, attackFrames), note.loudnessDb.size() - 1);
        const double at = start + (double) frame * analysis::hopSeconds;
        if (at >= releaseSeconds || at >= note.endSeconds)
            break;
        const auto expression = dataByte (breathFor (note.loudnessDb[heard] - takeLoudestDb) / blown);
        if (expression != lastExpression)
        {
            out.push_back (controller (at, midi::expressionController, expression));
            lastExpression = expression;
        }
    }
    if (!lastExpression)
        out.push_back (controller (start, midi::expressionController, midi::maxDataValue));

    const int bend = std::clamp (
        (int) std::lround (note.centsOffset / bendRangeCents * midi::pitchBendCentre) + midi::pitchBendCentre,
        0, 2 * midi::pitchBendCentre - 1);
    out.push_back (message (start, midi::pitchBend, bend & midi::dataByteMask, bend >> midi::dataByteBits));
    out.push_back (message (start, midi::noteOn, note.midiNote, dataByte (velocity)));
    out.push_back (message (releaseSeconds, midi::noteOff, note.midiNote, 0));
}
} // namespace

std::vector<TimedMidiEvent> TranscribedPhrase::events (const analysis::RecordingAnalysis& analysis)
{
    std::vector<TimedMidiEvent> out;
    const auto& notes = analysis.notes;
    if (notes.empty())
        return out;

    // The loudest note's held level is played just under full breath; every other level keeps its
    // distance from it.
    float takeLoudestDb = -120.0f;
    for (const auto& note : notes)
        takeLoudestDb = std::max (takeLoudestDb, heldDb (note));

    // Trills run for the whole note, as a trill heard in a take does.
    out.push_back (keyswitch (0.0, keyswitchNote ("Continuous")));

    std::optional<int> lastAttack, lastVibrato, lastTrill;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& note = notes[i];
        if (note.midiNote < lowestPlayingNote || note.midiNote > midi::maxDataValue)
            continue;
        double release = std::max (note.endSeconds, note.startSeconds + analysis::hopSeconds);
        if (i + 1 < notes.size())
        {
            const auto& next = notes[i + 1];
            // A legato successor takes over before this note lets go; the same key again must be let
            // go first, or its release would end the new note.
            if (next.legato && next.midiNote != note.midiNote)
                release = next.startSeconds + legatoOverlapSeconds;
            else
                release = std::min (release, next.startSeconds);
        }
        addNote (out, note, takeLoudestDb, release, lastAttack, lastVibrato, lastTrill);
    }

    // Set-up messages and keyswitches stand before the notes that share their instant.
    const auto isNoteOn = [] (const TimedMidiEvent& e)
    { return (e.bytes[0] & midi::statusTypeMask) == midi::noteOn && e.bytes[1] >= lowestPlayingNote; };
    std::stable_sort (out.begin(), out.end(),
                      [&] (const TimedMidiEvent& a, const TimedMidiEvent& b)
                      {
                          if (a.seconds != b.seconds)
                              return a.seconds < b.seconds;
                          return !isNoteOn (a) && isNoteOn (b);
                      });
    return out;
}

float TranscribedPhrase::tuningA4 (const analysis::RecordingAnalysis& analysis)
{
    const auto a4 =
        std::find_if (parameterTable.begin(), parameterTable.end(),
                      [] (const ParameterSpec& row) { return std::string_view (row.id) == "a4"; });
    if (!std::isfinite (analysis.a4Hz))
        return a4->defaultValue;
    return std::clamp ((float) analysis.a4Hz, a4->min, a4->max);
}
