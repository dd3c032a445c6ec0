#include "transcription/TranscribedPhrase.h"

#include "analysis/BreathEstimator.h"

#include "engine/ArticulationPresets.h"
#include "engine/BreathCurve.h"
#include "engine/KeyswitchTable.h"
#include "engine/MidiBytes.h"
#include "engine/ParameterTable.h"
#include "voice/ReedBoreVoice.h"

#include <algorithm>
#include <cmath>
#include <numeric>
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
// breath, 20.0 dB per unit (decibelsPerBreath), so one slope serves every note, and it meets no breath at
// this level.
constexpr float levelAtNoBreathDb = -38.5f;
// A take whose tone cannot be read has its loudest note held just under full breath, keeping a little
// headroom for a swell.
constexpr float unreadLoudestBreath = 0.95f * BreathCurve::full;

// The attack types by their 10 % to 90 % rise as the voice plays them: "Short" about 50 ms, "Soft"
// about 200 ms, "Swell" about 570 ms. A note takes the one nearest its own rise (on a log scale).
constexpr float shortSoftBoundarySeconds = 0.1f;
constexpr float softSwellBoundarySeconds = 0.34f;
constexpr float swellScoopFromCents = 42.0f;
constexpr float softScoopFromCents = 12.0f;

// "Auto" vibrato runs at 4.2 Hz, "Fast" at 4.9 Hz: a faster vibrato than halfway takes "Fast".
constexpr float fastVibratoFromHz = 4.55f;

// The pitch wheel's reach either way at the instrument's default bend range.
constexpr float bendRangeCents = 200.0f;

// The voice's pitch wanders by itself (3 cents over about 80 ms), so the median pitch of a note it holds
// for T seconds strays by about 3 * sqrt(2 * 0.08 / T) cents. Up to twice that is the instrument's own
// and is not bent: only the rest of a heard offset is the player's intonation.
constexpr float wanderAllowance = 2.0f;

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

float intendedCents (const analysis::AnalysedNote& note)
{
    const auto heldSeconds = (float) std::max (analysis::hopSeconds, note.releaseSeconds - note.startSeconds);
    const float stray = wanderAllowance * ReedBoreVoice::pitchJitterCents *
                        std::sqrt (std::min (1.0f, 2.0f * ReedBoreVoice::pitchJitterSeconds / heldSeconds));
    return std::copysign (std::max (0.0f, std::abs (note.centsOffset) - stray), note.centsOffset);
}

int attackKeyswitch (const analysis::AnalysedNote& note)
{
    // A note too short for its attack to finish is known by its scoop: "Swell" starts 60 cents flat,
    // "Soft" 25, "Short" at its pitch.
    if (note.scoopCents >= swellScoopFromCents)
        return keyswitchNote ("Swell");
    if (note.scoopCents >= softScoopFromCents)
        return keyswitchNote ("Soft");
    if (note.attackSeconds < shortSoftBoundarySeconds)
        return keyswitchNote ("Short");
    if (note.attackSeconds < softSwellBoundarySeconds)
        return keyswitchNote ("Soft");
    return keyswitchNote ("Swell");
}

float median (std::vector<float> values)
{
    if (values.empty())
        return -120.0f;
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) (values.size() / 2), values.end());
    return values[values.size() / 2];
}

// The take's vibrato rate: the median over the notes that vibrate.
float vibratoRateOf (const std::vector<analysis::AnalysedNote>& notes)
{
    std::vector<float> rates;
    for (const auto& note : notes)
        if (note.hasVibrato)
            rates.push_back (note.vibratoRateHz);
    return rates.empty() ? 0.0f : median (rates);
}

// One note's vibrato rate wanders with the vibrato itself (the voice's by about a sixth either way over
// a second), so a note whose rate lies near the boundary between "Auto" and "Fast" takes the vibrato of
// the take, as a player keeps one vibrato through a passage; only a rate well clear of it decides alone.
constexpr float decidingVibratoRateHz = 0.5f;

int vibratoKeyswitch (const analysis::AnalysedNote& note, float takeVibratoRateHz)
{
    if (!note.hasVibrato)
        return keyswitchNote ("Off");
    const float rate = std::abs (note.vibratoRateHz - fastVibratoFromHz) > decidingVibratoRateHz
                           ? note.vibratoRateHz
                           : takeVibratoRateHz;
    return rate >= fastVibratoFromHz ? keyswitchNote ("Fast") : keyswitchNote ("Auto");
}

int trillKeyswitch (int semitones)
{
    if (semitones == 1)
        return keyswitchNote ("Trill +1");
    if (semitones >= 2)
        return keyswitchNote ("Trill +2");
    return keyswitchNote ("No trill");
}

// The instrument's own level wanders (0.8 dB over about 80 ms) under any player: a contour is smoothed
// over this many frames either side, and the breath moves only once the smoothed level has left the
// level being blown by more than the deadband. A steady note is blown steadily, a swell followed in
// steps.
constexpr int contourSmoothingFrames = 15;
constexpr float contourDeadbandDb = 1.5f;

size_t attackFramesOf (const analysis::AnalysedNote& note)
{
    return (size_t) std::ceil (std::max (0.0f, note.attackSeconds) / analysis::hopSeconds);
}

// The frames of a note past its attack and before its release, where the player holds the level; the
// whole note when the attack and release take all of it.
std::vector<float> heldFrames (const analysis::AnalysedNote& note)
{
    const auto released =
        (size_t) std::clamp (std::ceil ((note.releaseSeconds - note.startSeconds) / analysis::hopSeconds),
                             0.0, (double) note.loudnessDb.size());
    const auto attackFrames = attackFramesOf (note);
    if (attackFrames >= released)
        return note.loudnessDb;
    return {note.loudnessDb.begin() + (std::ptrdiff_t) attackFrames,
            note.loudnessDb.begin() + (std::ptrdiff_t) released};
}

// The level a note is held at: the median of its held frames, which a flicker of the level leaves alone.
float heldDb (const analysis::AnalysedNote& note)
{
    return median (heldFrames (note));
}

// A note let go before its "Soft" or "Swell" attack is through never reaches the level it was blown at:
// its frames, each lifted by the depth of the attack's own curve at its moment, give that level (the
// answer plays the same attack, which lowers it again by the same depth). Struck in the ring of the
// last note, the attack starts part of the way up its curve.
// Frames deeper than this under the level the attack heads for are left out: the curve is steep there.
constexpr float deepestAttackFrameDb = -12.0f;

AttackType attackTypeOf (const analysis::AnalysedNote& note)
{
    const int key = attackKeyswitch (note);
    return key == keyswitchNote ("Swell") ? AttackType::swell
           : key == keyswitchNote ("Soft") ? AttackType::soft
                                           : AttackType::shortAttack;
}

// Whether the voice is silent when a note starts: the last note's release has run its whole length.
bool fromSilence (const std::vector<analysis::AnalysedNote>& notes, size_t i)
{
    if (i == 0)
        return true;
    const auto& last = notes[i - 1];
    const double releaseSeconds = 0.001 * articulationPresets::attacks[(size_t) toInt (attackTypeOf (last))].releaseMs;
    return last.releaseSeconds + releaseSeconds <= notes[i].startSeconds;
}

// `ringEnvelope`: where the voice's envelope stands when the note is struck (0 from silence, else the
// share of the last note's level its release has left), from which the attack carries on.
std::optional<float> headedForDb (const analysis::AnalysedNote& note, float ringEnvelope)
{
    if (note.legato)
        return std::nullopt;
    const auto type = attackTypeOf (note);
    const auto& attack = articulationPresets::attacks[(size_t) toInt (type)];
    const double attackSeconds = 0.001 * attack.attackMs;
    const double heldSeconds = note.releaseSeconds - note.startSeconds;
    const double power = std::pow (2.0, 2.0 * std::clamp ((double) attack.attackCurve, -1.0, 1.0));
    // The attack's progress where the note is struck, and the time it still takes.
    const double startProgress = std::pow (std::clamp ((double) ringEnvelope, 0.0, 1.0), 1.0 / power);
    const double risingSeconds = attackSeconds * (1.0 - startProgress);
    if (type == AttackType::shortAttack || heldSeconds >= risingSeconds)
        return std::nullopt;
    const double firstFrameSeconds = std::round (note.startSeconds / analysis::hopSeconds) * analysis::hopSeconds;
    std::vector<float> lifted;
    for (size_t k = 0; k < note.loudnessDb.size(); ++k)
    {
        const double t = firstFrameSeconds + (double) k * analysis::hopSeconds - note.startSeconds;
        if (t <= 0.0 || t >= heldSeconds)
            continue;
        const auto depthDb = (float) (20.0 * power * std::log10 (startProgress + t / attackSeconds));
        if (depthDb >= deepestAttackFrameDb)
            lifted.push_back (note.loudnessDb[k] - depthDb);
    }
    if (lifted.empty())
        return std::nullopt;
    return median (lifted);
}

// The level each note is held at, as a player's dynamics: the notes' held levels fall into groups no
// wider than the deadband, and each note is blown at its group's median. The wander of one held note
// averages to a few tenths of a decibel, which would otherwise play each note a little brighter or
// darker than the last.
// `endsInItsAttack`, where given, tells the notes let go before their attack was through.
std::vector<float> dynamicLevels (const std::vector<analysis::AnalysedNote>& notes,
                                  std::vector<bool>* endsInItsAttack = nullptr)
{
    std::vector<float> held;
    if (endsInItsAttack != nullptr)
        endsInItsAttack->assign (notes.size(), false);
    for (size_t i = 0; i < notes.size(); ++i)
    {
        // Struck under the last note's ring, the attack carries on from the ring's level: the share of
        // the level the last note was heading for that the ring still holds where this one starts.
        float ringEnvelope = 0.0f;
        if (!fromSilence (notes, i) && !notes[i - 1].loudnessDb.empty())
            ringEnvelope = std::min (1.0f, std::pow (10.0f, (notes[i - 1].loudnessDb.back() - held[i - 1]) / 20.0f));
        const auto headed = headedForDb (notes[i], ringEnvelope);
        held.push_back (headed.value_or (heldDb (notes[i])));
        if (endsInItsAttack != nullptr)
            (*endsInItsAttack)[i] = headed.has_value();
    }
    std::vector<size_t> order (notes.size());
    std::iota (order.begin(), order.end(), 0);
    std::stable_sort (order.begin(), order.end(), [&] (size_t a, size_t b) { return held[a] < held[b]; });

    std::vector<float> levels (notes.size(), -120.0f);
    for (size_t first = 0; first < order.size();)
    {
        size_t end = first;
        std::vector<float> group;
        while (end < order.size() && held[order[end]] - held[order[first]] <= contourDeadbandDb)
            group.push_back (held[order[end++]]);
        const float level = median (group);
        for (size_t i = first; i < end; ++i)
            levels[order[i]] = level;
        first = end;
    }
    return levels;
}

// The level to blow on each held frame: the note's dynamic level, moved in steps where the smoothed
// contour leaves the level the note is held at. A steady note held a little above or below its
// group's level is blown at the group's level throughout, whatever its own wander.
std::vector<float> blownContour (const analysis::AnalysedNote& note, float dynamicDb, bool endsInItsAttack)
{
    const auto held = heldFrames (note);
    // A note let go while its attack still rises is blown steadily: the rise is the attack's own, which
    // the answer plays too.
    if (endsInItsAttack)
        return std::vector<float> (held.size(), dynamicDb);
    std::vector<float> contour;
    const float ownDb = median (held);
    float level = ownDb;
    for (size_t i = 0; i < held.size(); ++i)
    {
        const size_t from = i >= (size_t) contourSmoothingFrames ? i - (size_t) contourSmoothingFrames : 0;
        const size_t to = std::min (held.size(), i + (size_t) contourSmoothingFrames + 1);
        double sum = 0.0;
        for (size_t k = from; k < to; ++k)
            sum += held[k];
        const auto smoothed = (float) (sum / (double) (to - from));
        if (std::abs (smoothed - level) > contourDeadbandDb)
            level = smoothed;
        contour.push_back (dynamicDb + level - ownDb);
    }
    return contour;
}

// How the take was blown: its loudest dynamic level, the breath that level was blown with, and the
// master level that plays the answer at the take's own level.
struct TakeDynamics
{
    float loudDb = -120.0f;
    float loudBreath = unreadLoudestBreath;
    float outputLevelDb = 0.0f;
};

const ParameterSpec& parameterRow (std::string_view id)
{
    return *std::find_if (parameterTable.begin(), parameterTable.end(),
                          [id] (const ParameterSpec& row) { return std::string_view (row.id) == id; });
}

// The breath comes from each note's tone (BreathEstimator), and with it the level the take's gain puts
// at no breath: a soft take is answered softly whatever its recording level, and as loud as it was
// recorded. A take whose tone cannot be read is answered at the instrument's own level.
TakeDynamics takeDynamics (const analysis::RecordingAnalysis& analysis, const std::vector<float>& dynamics,
                           TranscribedPhrase::Dynamics source)
{
    TakeDynamics take;
    take.loudDb = *std::max_element (dynamics.begin(), dynamics.end());
    if (source != TranscribedPhrase::Dynamics::fromTone)
        return take;
    const auto estimate = analysis::BreathEstimator::estimate (analysis);
    if (!estimate.found)
        return take;
    const float noBreathDb = estimate.levelAtNoBreathDb;
    take.loudBreath =
        std::clamp ((take.loudDb - noBreathDb) / TranscribedPhrase::decibelsPerBreath, 0.0f, BreathCurve::full);
    take.outputLevelDb = std::clamp (take.loudDb - TranscribedPhrase::decibelsPerBreath * take.loudBreath -
                                         levelAtNoBreathDb,
                                     parameterRow ("level").min, parameterRow ("level").max);
    return take;
}

// The breath (input times velocity) that plays a level `belowLoudestDb` under the take's loudest.
float breathFor (float belowLoudestDb, const TakeDynamics& take)
{
    return std::clamp (take.loudBreath + belowLoudestDb / TranscribedPhrase::decibelsPerBreath, 0.0f,
                       BreathCurve::full);
}

float wheelBreath (std::uint8_t wheelValue)
{
    return BreathCurve::breath ((float) wheelValue / (float) midi::maxDataValue, 1.0f);
}

// Everything one note sends: its keyswitches, its breath, the note itself and, for a note that ends
// on its own, its release.
void addNote (std::vector<TimedMidiEvent>& out, const analysis::AnalysedNote& note, float dynamicDb,
              bool endsInItsAttack, const TakeDynamics& take, float takeVibratoRateHz, double releaseSeconds,
              std::optional<int>& lastAttack, std::optional<int>& lastVibrato, std::optional<int>& lastTrill)
{
    const double start = note.startSeconds;

    if (const int attack = attackKeyswitch (note); !note.legato && attack != lastAttack)
    {
        out.push_back (keyswitch (start, attack));
        lastAttack = attack;
    }
    if (const int vibrato = vibratoKeyswitch (note, takeVibratoRateHz); vibrato != lastVibrato)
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
    const auto contour = blownContour (note, dynamicDb, endsInItsAttack);
    const float notePeakDb = contour.empty() ? -120.0f : *std::max_element (contour.begin(), contour.end());
    const float notePeakBreath = breathFor (notePeakDb - take.loudDb, take);
    float velocity = std::clamp ((float) note.velocity / (float) midi::maxDataValue, 1.0f / 127.0f, 1.0f);
    velocity = std::max (velocity, notePeakBreath / BreathCurve::full);
    const auto wheel = dataByte (BreathCurve::wheelFor (notePeakBreath / velocity));
    const float blown = wheelBreath (wheel) * velocity;
    out.push_back (controller (start, midi::modWheelController, wheel));

    // The voice's own envelope makes the rise: during the attack the breath already stands at the
    // level the attack reaches.
    const auto attackFrames = attackFramesOf (note);
    std::optional<std::uint8_t> lastExpression;
    for (size_t frame = 0; frame < note.loudnessDb.size() && !contour.empty(); ++frame)
    {
        const size_t heard = std::min (frame - std::min (frame, attackFrames), contour.size() - 1);
        const double at = start + (double) frame * analysis::hopSeconds;
        if (at >= releaseSeconds || at >= note.endSeconds)
            break;
        const auto expression = dataByte (breathFor (contour[heard] - take.loudDb, take) / blown);
        if (expression != lastExpression)
        {
            out.push_back (controller (at, midi::expressionController, expression));
            lastExpression = expression;
        }
    }
    if (!lastExpression)
        out.push_back (controller (start, midi::expressionController, midi::maxDataValue));

    const int bend =
        std::clamp ((int) std::lround (intendedCents (note) / bendRangeCents * midi::pitchBendCentre) +
                        midi::pitchBendCentre,
                    0, 2 * midi::pitchBendCentre - 1);
    out.push_back (message (start, midi::pitchBend, bend & midi::dataByteMask, bend >> midi::dataByteBits));
    out.push_back (message (start, midi::noteOn, note.midiNote, dataByte (velocity)));
    out.push_back (message (releaseSeconds, midi::noteOff, note.midiNote, 0));
}
} // namespace

std::vector<TimedMidiEvent> TranscribedPhrase::events (const analysis::RecordingAnalysis& analysis,
                                                       Dynamics source)
{
    std::vector<TimedMidiEvent> out;
    const auto& notes = analysis.notes;
    if (notes.empty())
        return out;

    // Every dynamic level keeps its distance from the take's loudest, blown as its tone says.
    std::vector<bool> endsInItsAttack;
    const auto dynamics = dynamicLevels (notes, &endsInItsAttack);
    const auto take = takeDynamics (analysis, dynamics, source);
    const float takeVibratoRate = vibratoRateOf (notes);

    // Trills run for the whole note, as a trill heard in a take does.
    out.push_back (keyswitch (0.0, keyswitchNote ("Continuous")));

    std::optional<int> lastAttack, lastVibrato, lastTrill;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& note = notes[i];
        if (note.midiNote < lowestPlayingNote || note.midiNote > midi::maxDataValue)
            continue;
        // The key goes up where the heard level starts to fall, so the voice's own release follows.
        double release = std::max (note.releaseSeconds, note.startSeconds + analysis::hopSeconds);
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
        addNote (out, note, dynamics[i], endsInItsAttack[i], take, takeVibratoRate, release, lastAttack, lastVibrato,
                 lastTrill);
        // A trill stops with its note: trilling on through the release would run into the next note.
        const bool handsOver = i + 1 < notes.size() && notes[i + 1].legato;
        if (note.trillSemitones != 0 && !handsOver)
        {
            lastTrill = trillKeyswitch (0);
            out.push_back (keyswitch (release, *lastTrill));
        }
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

std::vector<analysis::ExpectedNote> TranscribedPhrase::expectedNotes (const std::vector<TimedMidiEvent>& events,
                                                                      float a4Hz)
{
    std::vector<analysis::ExpectedNote> notes;
    std::vector<std::pair<int, size_t>> held; // key, and its note, for the keys still down
    for (const auto& event : events)
    {
        const int type = event.bytes[0] & midi::statusTypeMask;
        const int key = event.bytes[1];
        if (event.size < 3 || key < lowestPlayingNote || (type != midi::noteOn && type != midi::noteOff))
            continue;
        // A key struck again, or let go, ends the note it held.
        if (const auto it = std::find_if (held.begin(), held.end(), [key] (const auto& h) { return h.first == key; });
            it != held.end())
        {
            notes[it->second].endSeconds = event.seconds;
            held.erase (it);
        }
        if (type == midi::noteOn && event.bytes[2] > 0)
        {
            held.push_back ({key, notes.size()});
            notes.push_back ({event.seconds, event.seconds, (float) (a4Hz * std::pow (2.0, (key - 69) / 12.0))});
        }
    }
    return notes;
}

float TranscribedPhrase::outputLevelDb (const analysis::RecordingAnalysis& analysis)
{
    if (analysis.notes.empty())
        return 0.0f;
    return takeDynamics (analysis, dynamicLevels (analysis.notes), Dynamics::fromTone).outputLevelDb;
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
