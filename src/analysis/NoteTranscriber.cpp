#include "analysis/NoteTranscriber.h"

#include "voice/ArticulationSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <utility>

namespace analysis
{
namespace
{
constexpr double unpitched = std::numeric_limits<double>::quiet_NaN();
constexpr float quietestNoteBelowPeakDb = 50.0f; // quieter frames are room sound, not the player
constexpr int shortestRunFrames = 3;             // the least of a note either side of a re-attack
constexpr int blipFrames = 5;                    // a shorter run of another pitch belongs to its neighbour
constexpr int octaveSlipFrames = 8;              // an octave off for this long at a note's start is a slip
constexpr int blipPasses = 4;                    // blips in a row join one another first
constexpr int waveringRunFrames = 6;             // a run this short that stays near its neighbour's
constexpr double waveringSemitones = 0.7;        // pitch is that note wavering, not a new note
constexpr double trillNoteSemitones = 0.3;       // each note of a trill sits this close to its semitone
constexpr int settleFrames = 5;                  // the start of a note, left out of its cents offset
// A note's pitch centre: the pitch averaged over two spans whose lengths null the swing of any vibrato
// between about 3.5 and 6 Hz (the two spans' nulls lie at 4.2 and 5 Hz, and their product stays under
// a tenth of the swing between).
constexpr int centreSpanFrames[] = {24, 20};
// The centre has settled where it stays this close to itself for this long either side: a scoop or a
// glide still moving, or a trill, never does; the voice's own wander does.
constexpr double settledCents = 3.0;
constexpr int settledSpanFrames = 10;
constexpr int fewestSettledFrames = 30; // fewer settled frames in a take: its tuning is read from its scoops
// A note that never settles (a scooped note shorter than its scoop) rises towards its pitch along one of
// the instrument's own scoops, starting `cents` flat and closing as (1 - t / seconds)^1.5: none ("Short"),
// the "Soft" attack's and the "Swell" attack's.
struct Scoop
{
    double cents, seconds;
};
constexpr double scoopExponent = 1.5;
constexpr Scoop instrumentScoops[] = {
    {0.0, 1.0},
    {25.0, 0.35},
    {ArticulationSettings{}.scoopCents, 0.001 * ArticulationSettings{}.scoopMs},
};
constexpr double pitchHeardAfterSeconds = 0.01; // the tracker hears a note's pitch about a frame in
constexpr int fewestScoopFrames = 8;
// 80 to 120 ms into a note, a scoop still lies far under the pitch it heads for ("Swell" about 50 cents,
// "Soft" about 15), while a legato glide has all but arrived (a few cents).
constexpr std::pair<int, int> scoopedStartFrames{8, 12};
constexpr double scoopedStartCents = 12.0;
constexpr int scoopSkippedFrames = 2; // the tracker's window still holds the note before
constexpr double misnamedSemitones = 0.75;       // a run's median this far from its name is another note
constexpr int longestSlipFrames = 25;            // a note's start read at another harmonic is shorter than this
constexpr int longestLeadInFrames = 40;         // a scoop or glide crosses a semitone sooner than this
constexpr int longestPassingFrames = 9;          // a glide passes a note between sooner; a played note lasts longer
constexpr double leadInLeanSemitones = 0.3;      // a lead-in's mean distance from its note, towards the next
constexpr double leadInStepSemitones = 0.5;      // a lead-in meets its note without a step larger than this
constexpr int dipContextFrames = 10;             // the level either side of a boundary
constexpr float reattackDipDb = 3.0f;            // with an onset, a shallower dip is a new attack
constexpr int slowestReattackFrames = 12;        // a soft stroke's climb out of the dip between notes
constexpr int troughSpanFrames = 6;              // a trough is the quietest frame this far either side
constexpr std::pair<int, int> heldBeforeFallFrames{15, 5}; // before a soft stroke's dip, the note held
constexpr float heldLevelDb = 3.0f;                         // this steady
constexpr int shortestVibratoFrames = 8;         // one period of a 12 Hz vibrato
constexpr int longestVibratoFrames = 30;         // and of a 3.3 Hz one
// The same note struck again inside its release: the voice's "Short" notes repeated every 0.15 s dip by
// 2 to 3.5 dB in the 20 ms level, with an onset at each stroke.
constexpr float repeatDipDb = 1.5f;
constexpr float risingDbPerFrame = 0.5f;         // the level of an attack climbs faster than this
constexpr int longestRiseFrames = 10;            // how far an attack is followed back
constexpr int longestStepFrames = 8;             // how far before a legato run's start its step is looked for
constexpr int stepLookAheadFrames = 3;           // and how far into it
constexpr int stepSpanFrames = 2;                // the pitch either side of a step's steepest frame
constexpr int glideFromFrames = 2;               // after a step's steepest frame, where a glide still moves
constexpr int glideSpanFrames = 3;
constexpr int glideSettleFrames = 6;             // by when either has arrived
constexpr double glidingShare = 0.04;            // of the step, each frame: the voice's glide moves about 12 %
constexpr double glidingSemitonesPerFrame = 0.02;
constexpr int lostStepFrames = 2;                // a step lost over this many frames can still be told:
constexpr double arrivedShare = 0.25;            // a step with less than this share left once heard jumped
constexpr float struckDipDb = 0.75f;             // and the last note's release had begun before it
constexpr int longestReleaseFrames = 40;         // how far a release is followed back
constexpr double onsetAgreementSeconds = 0.03;   // an onset this near the level's climb places the note
constexpr double onsetUnderRingSeconds = 0.05;   // or this far before it
constexpr double releaseChangeSeconds = 0.01;    // a ring's waveform still changes this long after

struct Run
{
    int first = 0;
    int last = 0;
    int note = 0;
    double centre = 0.0; // median pitch, in semitones from the take's tuning
    bool legato = false;
    bool joined = false; // follows the last run without a gap or an attack: starts at its pitch step
    int trillSemitones = 0;
    double trillRateHz = 0.0;
    int frames() const { return last - first + 1; }
};

bool isPitched (double semitones)
{
    return !std::isnan (semitones);
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

// Fractional MIDI notes at A4 = 440 Hz, with one-frame glitches (an octave slip, a stray frame at a
// boundary) taken out by a median of three.
std::vector<double> smoothedSemitones (const std::vector<PitchFrame>& pitch)
{
    const size_t n = pitch.size();
    std::vector<double> raw (n, unpitched);
    float loudest = -std::numeric_limits<float>::infinity();
    for (const auto& frame : pitch)
        if (frame.f0Hz > 0.0f)
            loudest = std::max (loudest, frame.levelDb);
    for (size_t i = 0; i < n; ++i)
        if (pitch[i].f0Hz > 0.0f && pitch[i].levelDb > loudest - quietestNoteBelowPeakDb)
            raw[i] = 69.0 + 12.0 * std::log2 ((double) pitch[i].f0Hz / 440.0);

    auto smoothed = raw;
    for (size_t i = 1; i + 1 < n; ++i)
    {
        if (isPitched (raw[i - 1]) && isPitched (raw[i]) && isPitched (raw[i + 1]))
        {
            double three[] = {raw[i - 1], raw[i], raw[i + 1]};
            std::sort (three, three + 3);
            smoothed[i] = three[1];
        }
    }
    return smoothed;
}

// The take's offset from A4 = 440 Hz in semitones, -0.5..0.5: the circular mean of every pitched
// frame's distance from the nearest semitone, so a take tuned near a quarter tone does not split in
// two. Vibrato swings evenly about its note and leaves the mean where it is.
double roughTuning (const std::vector<double>& semitones)
{
    double sumCos = 0.0, sumSin = 0.0;
    for (const double s : semitones)
    {
        if (!isPitched (s))
            continue;
        const double angle = 2.0 * std::numbers::pi * (s - std::floor (s));
        sumCos += std::cos (angle);
        sumSin += std::sin (angle);
    }
    if (sumCos == 0.0 && sumSin == 0.0)
        return 0.0;
    return std::atan2 (sumSin, sumCos) / (2.0 * std::numbers::pi);
}

float maxLevel (const std::vector<PitchFrame>& pitch, int first, int last)
{
    float level = -std::numeric_limits<float>::infinity();
    for (int i = std::max (0, first); i <= std::min (last, (int) pitch.size() - 1); ++i)
        level = std::max (level, pitch[(size_t) i].levelDb);
    return level;
}

int quietestFrame (const std::vector<PitchFrame>& pitch, int first, int last)
{
    first = std::max (0, first);
    last = std::min (last, (int) pitch.size() - 1);
    int quietest = first;
    for (int i = first; i <= last; ++i)
        if (pitch[(size_t) i].levelDb < pitch[(size_t) quietest].levelDb)
            quietest = i;
    return quietest;
}

// True when the level between two runs falls well below both: a new breath or tongue stroke.
bool levelDipsBetween (const std::vector<PitchFrame>& pitch, int lastOfFirst, int firstOfSecond,
                       float dipDb = NoteTranscriber::articulationDipDb)
{
    const float before = maxLevel (pitch, lastOfFirst - dipContextFrames, lastOfFirst);
    const float after = maxLevel (pitch, firstOfSecond, firstOfSecond + dipContextFrames);
    const float trough = pitch[(size_t) quietestFrame (pitch, lastOfFirst - 2, firstOfSecond + 2)].levelDb;
    return std::min (before, after) - trough >= dipDb;
}

// The tracker hears a pitch only once the new note dominates the window (and the last one's ring has
// faded); the note began where its level started to climb.
int attackStart (const std::vector<PitchFrame>& pitch, int firstPitched, int earliest)
{
    int start = firstPitched;
    while (start - 1 >= std::max (earliest, firstPitched - longestRiseFrames) &&
           pitch[(size_t) start - 1].levelDb < pitch[(size_t) start].levelDb - risingDbPerFrame)
        --start;
    return start;
}

// A note joined to the last without a gap begins where the pitch steps to it, not where the tracker first
// names it (partway up the glide or scoop) nor where the level moves: between the two frames whose pitch
// moves most, near the run's start, or amid the frames where it heard neither. The tracker's window, centred on each frame, hears a step about
// when it reaches the window's centre.
double stepSeconds (const std::vector<double>& semitones, const std::vector<PitchFrame>& pitch, const Run& run,
                    int previousLast, int earliest, bool jumps)
{
    // The tracker lost the pitch while the window held both notes: the step lies in the gap.
    if (previousLast >= 0 && run.first - previousLast > 1)
        return 0.5 * (pitch[(size_t) previousLast].seconds + pitch[(size_t) run.first].seconds);
    int step = run.first;
    double largest = -1.0;
    for (int i = std::max ({1, earliest + 1, run.first - longestStepFrames});
         i <= std::min (run.first + stepLookAheadFrames, run.last); ++i)
    {
        const double a = semitones[(size_t) i - 1], b = semitones[(size_t) i];
        if (isPitched (a) && isPitched (b) && std::abs (b - a) > largest)
        {
            largest = std::abs (b - a);
            step = i;
        }
    }
    if (largest < 0.0)
        return pitch[(size_t) run.first].seconds - 0.5 * hopSeconds;
    // A jump: the window's centre passes it where the track has made half of it, between the frames
    // either side of that crossing, in proportion. A glide begins as its steepest frame's window meets it.
    if (!jumps)
        return 0.5 * (pitch[(size_t) step - 1].seconds + pitch[(size_t) step].seconds);
    const int before = std::max (0, step - stepSpanFrames), after = std::min ((int) semitones.size() - 1, step + stepSpanFrames);
    if (isPitched (semitones[(size_t) before]) && isPitched (semitones[(size_t) after]))
    {
        const double half = 0.5 * (semitones[(size_t) before] + semitones[(size_t) after]);
        for (int i = before; i < after; ++i)
        {
            const double a = semitones[(size_t) i], b = semitones[(size_t) i + 1];
            if (isPitched (a) && isPitched (b) && (a - half) * (b - half) <= 0.0 && a != b)
                return pitch[(size_t) i].seconds + (half - a) / (b - a) * hopSeconds;
        }
    }
    return 0.5 * (pitch[(size_t) step - 1].seconds + pitch[(size_t) step].seconds);
}

// Whether the pitch glides onto a joined note (a legato step: the voice's glide still moves a good share
// of the step two to four frames after the step's steepest frame) or jumps there at once (a note struck
// again under the ring of the last). A step the tracker lost the pitch across cannot tell: it glides.
bool glidesIn (const std::vector<double>& semitones, const Run& run, int previousLast)
{
    if (previousLast < 0 || run.first - previousLast > 1)
        return true;
    int step = -1;
    double largest = -1.0;
    for (int i = std::max (1, run.first - longestStepFrames); i <= std::min (run.first + stepLookAheadFrames, run.last); ++i)
    {
        const double a = semitones[(size_t) i - 1], b = semitones[(size_t) i];
        if (isPitched (a) && isPitched (b) && std::abs (b - a) > largest)
        {
            largest = std::abs (b - a);
            step = i;
        }
    }
    const int settledAfter = step + glideSettleFrames;
    if (step < 1 || settledAfter > run.last)
        return true;
    const auto at = [&] (int i) { return semitones[(size_t) i]; };
    for (int i = step - 1; i <= settledAfter; ++i)
        if (!isPitched (at (i)))
            return true;
    const double size = std::abs (at (settledAfter) - at (step - 1));
    double moving = 0.0;
    for (int i = step + glideFromFrames; i < step + glideFromFrames + glideSpanFrames; ++i)
        moving += std::abs (at (i + 1) - at (i)) / glideSpanFrames;
    return moving > glidingShare * size && moving > glidingSemitonesPerFrame;
}

// The last frame before a note's level starts falling for good, no earlier than `earliest`: the
// top of the run of falling frames that ends the note (the note's last frame when none falls).
int releaseStart (const std::vector<PitchFrame>& pitch, int last, int earliest)
{
    int top = last;
    while (top - 1 >= std::max (earliest, last - longestReleaseFrames) &&
           pitch[(size_t) top - 1].levelDb > pitch[(size_t) top].levelDb + risingDbPerFrame)
        --top;
    return top;
}

// A step the tracker lost for a frame or two that had already arrived when the pitch was heard again,
// after a dip: a note struck inside the last one's release, which a glide would still be on its way to.
// (A slur on a real instrument jumps too, but neither attacks nor lets the last note fall.)
bool struckAcrossLostStep (const std::vector<double>& semitones, const std::vector<PitchFrame>& pitch,
                           const std::vector<double>& onsets, const Run& run, int previousLast)
{
    const int settled = run.first + glideSettleFrames;
    if (previousLast < 0 || run.first - previousLast < 2 || run.first - previousLast > lostStepFrames + 1 ||
        settled > run.last || !isPitched (semitones[(size_t) previousLast]) || !isPitched (semitones[(size_t) settled]))
        return false;
    const double size = std::abs (semitones[(size_t) settled] - semitones[(size_t) previousLast]);
    const double left = std::abs (semitones[(size_t) settled] - semitones[(size_t) run.first]);
    // The new note's attack is heard, or the last note's level was already falling into the step.
    const bool attacked = std::any_of (onsets.begin(), onsets.end(),
                                       [&] (double onset)
                                       {
                                           const auto at = std::lround (onset / hopSeconds);
                                           return at >= previousLast && at <= run.first + 2;
                                       });
    const bool released = releaseStart (pitch, previousLast, std::max (0, previousLast - longestReleaseFrames)) < previousLast;
    return (attacked || released) && left < arrivedShare * size &&
           levelDipsBetween (pitch, previousLast, run.first, struckDipDb);
}

// A tongued note whose predecessor still rings: an onset at the change of pitch, and a shallow dip.
bool reattacked (const std::vector<PitchFrame>& pitch, const std::vector<double>& onsets, int lastOfFirst,
                 int firstOfSecond)
{
    for (const double onset : onsets)
    {
        // The detector reports an attack up to 30 ms after it began.
        const int at = (int) std::lround (onset / hopSeconds);
        if (at >= lastOfFirst - 3 && at <= firstOfSecond + 6)
            return levelDipsBetween (pitch, lastOfFirst, firstOfSecond, reattackDipDb);
    }
    return false;
}

std::optional<double> nearestOnset (const std::vector<double>& onsets, double seconds)
{
    std::optional<double> nearest;
    for (const double onset : onsets)
        if (!nearest || std::abs (onset - seconds) < std::abs (*nearest - seconds))
            nearest = onset;
    return nearest;
}

std::vector<Run> runsOfOnePitch (const std::vector<double>& semitones, double tuning)
{
    std::vector<Run> runs;
    int previousPitched = -1000;
    for (int i = 0; i < (int) semitones.size(); ++i)
    {
        const double s = semitones[(size_t) i];
        if (!isPitched (s))
            continue;
        const int note = (int) std::lround (s - tuning);
        if (!runs.empty() && previousPitched == i - 1 && runs.back().note == note)
            runs.back().last = i;
        else
            runs.push_back ({i, i, note});
        previousPitched = i;
    }
    return runs;
}

// A blip too short to be a note (an octave slip in an attack, a stray frame as one note rings into the
// next) joins the neighbour it touches, the nearer in pitch when it touches both; so does a short run
// that stays close to the pitch before it (a note sharp enough that its vibrato crosses into the next
// semitone).
std::vector<Run> withoutBlips (const std::vector<Run>& runs, const std::vector<double>& semitones,
                               double tuning)
{
    const auto distance = [&] (const Run& run, int note)
    {
        double sum = 0.0;
        for (int i = run.first; i <= run.last; ++i)
            sum += std::abs (semitones[(size_t) i] - tuning - note);
        return sum / run.frames();
    };

    std::vector<Run> kept;
    for (size_t r = 0; r < runs.size(); ++r)
    {
        const auto& run = runs[r];
        const int gapBefore = kept.empty() ? 1000 : run.first - kept.back().last - 1;
        const int gapAfter = r + 1 < runs.size() ? runs[r + 1].first - run.last - 1 : 1000;

        if (gapBefore == 0 && run.frames() < waveringRunFrames &&
            distance (run, kept.back().note) < waveringSemitones)
        {
            kept.back().last = run.last;
            continue;
        }
        // The tracker may hear a new note an octave or two off while its attack builds.
        const bool octaveSlip =
            gapAfter == 0 && run.frames() < octaveSlipFrames && (runs[r + 1].note - run.note) % 12 == 0;
        if (run.frames() >= blipFrames && !octaveSlip)
        {
            kept.push_back (run);
            continue;
        }

        const bool touchesBefore = gapBefore <= 1;
        const bool touchesAfter = gapAfter <= 1;
        bool joinAfter = touchesAfter;
        if (octaveSlip)
            joinAfter = true;
        else if (touchesBefore && touchesAfter)
            joinAfter =
                gapAfter < gapBefore || (gapAfter == gapBefore &&
                                         distance (run, runs[r + 1].note) < distance (run, kept.back().note));
        if (joinAfter)
        {
            auto next = runs[r + 1];
            next.first = run.first;
            kept.push_back (next);
            ++r;
        }
        else if (touchesBefore)
            kept.back().last = run.last;
    }

    // Neighbours left with the same pitch are one run, unless a breath or tongue stroke lies between.
    std::vector<Run> joined;
    for (const auto& run : kept)
    {
        if (!joined.empty() && joined.back().note == run.note && run.first - joined.back().last - 1 <= 0)
            joined.back().last = run.last;
        else
            joined.push_back (run);
    }
    return joined;
}

// A run that leans all its length towards the note it runs into, and meets it without a step, is that
// note's scoop or glide on its way (a scoop that starts below the semitone under its note), and so is a
// run that a glide passes through between two notes: it joins the note it leads to.
std::vector<Run> withLeadInsJoined (const std::vector<Run>& runs, const std::vector<double>& semitones,
                                    double tuning)
{
    std::vector<Run> result;
    for (size_t r = 0; r < runs.size(); ++r)
    {
        auto run = runs[r];
        // Where the run's own note begins: a glide it has taken in leans from the note before.
        int ownFirst = run.first;
        while (r + 1 < runs.size() && runs[r + 1].first - run.last - 1 <= 1 && runs[r + 1].note != run.note &&
               run.frames() <= longestLeadInFrames)
        {
            const auto& next = runs[r + 1];
            const double direction = next.note > run.note ? 1.0 : -1.0;
            double lean = 0.0;
            int count = 0;
            for (int i = ownFirst; i <= run.last; ++i)
                if (isPitched (semitones[(size_t) i]))
                {
                    lean += (semitones[(size_t) i] - tuning - run.note) * direction;
                    ++count;
                }
            const double end = semitones[(size_t) run.last], start = semitones[(size_t) next.first];
            const bool meets = isPitched (end) && isPitched (start) && std::abs (start - end) < leadInStepSemitones;
            // A glide from the note before passes through the notes between on its way.
            const bool passing = run.frames() <= longestPassingFrames && !result.empty() && run.first - result.back().last - 1 <= 0 &&
                                 (run.note - result.back().note) * (next.note - run.note) > 0;
            if (count == 0 || (lean / count < leadInLeanSemitones && !passing) || !meets)
                break;
            const int first = run.first;
            run = next;
            ownFirst = run.first;
            run.first = first;
            ++r;
        }
        result.push_back (run);
    }
    return result;
}

bool onsetBetween (const std::vector<double>& onsets, int lastOfFirst, int firstOfSecond)
{
    for (const double onset : onsets)
    {
        // The detector reports an attack up to 30 ms after it began.
        const int at = (int) std::lround (onset / hopSeconds);
        if (at >= lastOfFirst - 3 && at <= firstOfSecond + 3)
            return true;
    }
    return false;
}

// Whether two pitches lie a harmonic apart: the tracker hears a weak fundamental at its second to sixth
// harmonic, or a note whose odd harmonics it misses at half its pitch.
bool harmonicsApart (int a, int b)
{
    const int interval = std::abs (a - b);
    return interval == 12 || interval == 19 || interval == 24 || interval == 28 || interval == 31;
}

// One note heard a harmonic away for a while: the start of a note read at another harmonic (a short run
// into the note, with no attack between), or a note flipping between octaves. The runs become one note,
// at the pitch the tracker heard longest.
std::vector<Run> withHarmonicSlipsJoined (const std::vector<Run>& runs, const std::vector<PitchFrame>& pitch,
                                          const std::vector<double>& onsets)
{
    std::vector<Run> result;
    for (size_t r = 0; r < runs.size(); ++r)
    {
        auto run = runs[r];
        std::map<int, int> framesAt{{run.note, run.frames()}};
        while (r + 1 < runs.size())
        {
            const auto& next = runs[r + 1];
            const int previousPiece = r > 0 && runs[r - 1].last >= run.first ? runs[r - 1].note : -1;
            const bool touching = next.first - run.last - 1 <= NoteTranscriber::longestJoinedGapFrames;
            const int pieceFrames = runs[r].frames();
            const bool slip = pieceFrames <= longestSlipFrames || framesAt.count (next.note) > 0 ||
                              previousPiece == next.note;
            if (!touching || !harmonicsApart (runs[r].note, next.note) || !slip ||
                onsetBetween (onsets, runs[r].last, next.first) || levelDipsBetween (pitch, runs[r].last, next.first))
                break;
            framesAt[next.note] += next.frames();
            run.last = next.last;
            ++r;
        }
        int longest = run.note;
        for (const auto& [note, frames] : framesAt)
            if (frames > framesAt[longest])
                longest = note;
        run.note = longest;
        result.push_back (run);
    }
    return result;
}

std::vector<Run> joinedAcrossShortGaps (const std::vector<Run>& runs, const std::vector<PitchFrame>& pitch)
{
    std::vector<Run> joined;
    for (const auto& run : runs)
    {
        if (!joined.empty() && joined.back().note == run.note &&
            run.first - joined.back().last - 1 <= NoteTranscriber::longestJoinedGapFrames &&
            !levelDipsBetween (pitch, joined.back().last, run.first))
            joined.back().last = run.last;
        else
            joined.push_back (run);
    }
    return joined;
}

// A repeated note played without a pitch gap: an onset whose level dips splits the run there.
std::vector<Run> splitAtReattacks (const std::vector<Run>& runs, const std::vector<PitchFrame>& pitch,
                                   const std::vector<double>& onsets)
{
    std::vector<Run> split;
    for (auto run : runs)
    {
        for (const double onset : onsets)
        {
            // The detector reports an attack up to 30 ms after it began.
            const int at = (int) std::lround (onset / hopSeconds);
            if (at - run.first < shortestRunFrames + 3 || run.last - at < shortestRunFrames + 3)
                continue;
            const int trough = quietestFrame (pitch, at - 6, at + 2);
            if (trough - run.first < shortestRunFrames || run.last - trough < shortestRunFrames)
                continue;
            if (levelDipsBetween (pitch, trough - 1, trough + 1, repeatDipDb))
            {
                split.push_back ({run.first, trough - 1, run.note});
                run.first = trough;
            }
        }
        split.push_back (run);
    }
    return split;
}

// Whether the level dips again a vibrato's period before or after frame `trough` (3 to 12 Hz), at least
// `depthDb` under the level around that dip, inside the run: a swell of the vibrato comes back, a stroke
// of the tongue does not.
bool hasSisterDip (const std::vector<PitchFrame>& pitch, const Run& run, int trough, float depthDb)
{
    for (int j = std::max (run.first + troughSpanFrames, trough - longestVibratoFrames);
         j <= std::min (run.last - troughSpanFrames, trough + longestVibratoFrames); ++j)
    {
        if (std::abs (j - trough) < shortestVibratoFrames ||
            quietestFrame (pitch, j - troughSpanFrames, j + troughSpanFrames) != j)
            continue;
        const float around = maxLevel (pitch, j - shortestVibratoFrames, j + shortestVibratoFrames);
        if (around - pitch[(size_t) j].levelDb >= depthDb)
            return true;
    }
    return false;
}

// A repeated note tongued so softly that no onset is heard: the level falls from a note held steady
// into a trough as deep as a breath between notes and climbs back out of it, all at one pitch. A sampled
// oboe's second stroke climbs 6 dB in about 110 ms. The swell of a vibrato can be as deep (a sampled cor
// anglais's swings 6 dB), but it never holds its level for the 100 ms before the fall: half a period of
// any vibrato from 5 Hz up.
std::vector<Run> splitAtSoftReattacks (const std::vector<Run>& runs, const std::vector<PitchFrame>& pitch)
{
    std::vector<Run> split;
    for (auto run : runs)
    {
        for (int i = run.first + heldBeforeFallFrames.first; i + slowestReattackFrames <= run.last; ++i)
        {
            if (quietestFrame (pitch, i - troughSpanFrames, i + troughSpanFrames) != i)
                continue;
            const int heldFrom = i - heldBeforeFallFrames.first, heldTo = i - heldBeforeFallFrames.second;
            if (maxLevel (pitch, heldFrom, heldTo) - pitch[(size_t) quietestFrame (pitch, heldFrom, heldTo)].levelDb >
                heldLevelDb)
                continue;
            const float before = maxLevel (pitch, i - dipContextFrames, i);
            const float after = maxLevel (pitch, i, i + slowestReattackFrames);
            const float depth = std::min (before, after) - pitch[(size_t) i].levelDb;
            if (depth < NoteTranscriber::articulationDipDb || hasSisterDip (pitch, run, i, 0.5f * depth))
                continue;
            split.push_back ({run.first, i - 1, run.note});
            run.first = i;
            i += slowestReattackFrames;
        }
        split.push_back (run);
    }
    return split;
}

bool joins (const Run& before, const Run& after)
{
    return after.first - before.last - 1 <= NoteTranscriber::longestJoinedGapFrames;
}

// A trill steps between two held pitches; a wide vibrato that crosses between semitones does not.
bool sitsOnItsNote (const Run& run)
{
    return std::abs (run.centre - run.note) < trillNoteSemitones;
}

// Fast alternation between two notes 1 to 3 semitones apart becomes one note on the lower of them.
std::vector<Run> withTrillsJoined (const std::vector<Run>& runs)
{
    std::vector<Run> result;
    size_t i = 0;
    while (i < runs.size())
    {
        size_t end = i; // last run of the alternation
        if (i + 1 < runs.size() && joins (runs[i], runs[i + 1]))
        {
            const int interval = std::abs (runs[i + 1].note - runs[i].note);
            if (interval >= 1 && interval <= 3 && sitsOnItsNote (runs[i]) && sitsOnItsNote (runs[i + 1]))
            {
                end = i + 1;
                // A long stroke may hold the trill's main note into its release; one as long on the
                // upper note is the next note, played out of the trill's last stroke.
                const int mainNote = std::min (runs[i].note, runs[i + 1].note);
                const auto strokes = [&] (const Run& run)
                { return run.note == mainNote || run.frames() * hopSeconds < NoteTranscriber::fastestTrillNoteSeconds; };
                while (end + 1 < runs.size() && runs[end + 1].note == runs[end - 1].note &&
                       joins (runs[end], runs[end + 1]) && sitsOnItsNote (runs[end + 1]) && strokes (runs[end + 1]) &&
                       runs[end].frames() * hopSeconds < NoteTranscriber::fastestTrillNoteSeconds)
                    ++end;
            }
        }

        const size_t count = end - i + 1;
        if (count >= (size_t) NoteTranscriber::fewestTrillNotes)
        {
            const double firstChange = runs[i + 1].first * hopSeconds;
            const double lastChange = runs[end].first * hopSeconds;
            const double rate = (double) (count - 2) / 2.0 / std::max (lastChange - firstChange, hopSeconds);
            if (rate >= NoteTranscriber::slowestTrillRateHz)
            {
                Run trill = runs[i];
                trill.last = runs[end].last;
                trill.note = std::min (runs[i].note, runs[i + 1].note);
                trill.trillSemitones = std::abs (runs[i + 1].note - runs[i].note);
                trill.trillRateHz = rate;
                // The trill's last stroke, held into the release on either of its notes, is the trill.
                while (end + 1 < runs.size() && joins (runs[end], runs[end + 1]) &&
                       (runs[end + 1].note == trill.note || runs[end + 1].note == trill.note + trill.trillSemitones) &&
                       runs[end + 1].frames() * hopSeconds < NoteTranscriber::fastestTrillNoteSeconds)
                    trill.last = runs[++end].last;
                result.push_back (trill);
                i = end + 1;
                continue;
            }
        }
        result.push_back (runs[i]);
        ++i;
    }
    return result;
}


// The pitch centre of a run in cents from its note, frame by frame (NaN where unpitched).
std::vector<double> centreCents (const Run& run, const std::vector<double>& semitones, double tuning)
{
    std::vector<double> cents;
    for (int i = run.first; i <= run.last; ++i)
        cents.push_back (isPitched (semitones[(size_t) i]) ? 100.0 * (semitones[(size_t) i] - tuning - run.note)
                                                           : unpitched);
    for (const int span : centreSpanFrames)
    {
        std::vector<double> averaged (cents.size(), unpitched);
        const int n = (int) cents.size();
        for (int i = 0; i < n; ++i)
        {
            const int from = i - span / 2, to = from + span - 1;
            if (from < 0 || to >= n)
                continue;
            double sum = 0.0;
            int count = 0;
            for (int k = from; k <= to; ++k)
                if (isPitched (cents[(size_t) k]))
                {
                    sum += cents[(size_t) k];
                    ++count;
                }
            if (count * 4 >= span * 3)
                averaged[(size_t) i] = sum / count;
        }
        cents = std::move (averaged);
    }
    return cents;
}

// The settled frames' centres of a run, in cents from its note.
std::vector<double> settledCentres (const Run& run, const std::vector<double>& semitones, double tuning)
{
    const auto centre = centreCents (run, semitones, tuning);
    std::vector<double> settled;
    const int n = (int) centre.size();
    for (int i = settledSpanFrames; i + settledSpanFrames < n; ++i)
    {
        bool steady = isPitched (centre[(size_t) i]);
        for (int k = i - settledSpanFrames; k <= i + settledSpanFrames && steady; ++k)
            steady = isPitched (centre[(size_t) k]) && std::abs (centre[(size_t) k] - centre[(size_t) i]) <= settledCents;
        if (steady)
            settled.push_back (centre[(size_t) i]);
    }
    return settled;
}

// Where a note that rises along a scoop would have settled: the note's pitch less the scoop, and what
// is left over around that.
struct ScoopFit
{
    double cents = 0.0;
    double residue = 0.0;
};

ScoopFit settledThroughScoop (const Run& run, const std::vector<double>& semitones, double tuning,
                              const Scoop& scoop)
{
    std::vector<double> rest;
    for (int i = run.first + scoopSkippedFrames; i <= run.last; ++i)
    {
        const double s = semitones[(size_t) i];
        if (!isPitched (s))
            continue;
        const double t = (i - run.first) * hopSeconds + pitchHeardAfterSeconds;
        const double r = std::max (0.0, 1.0 - t / scoop.seconds);
        rest.push_back (100.0 * (s - tuning - run.note) + scoop.cents * std::pow (r, scoopExponent));
    }
    ScoopFit fit;
    for (const double v : rest)
        fit.cents += v / (double) rest.size();
    for (const double v : rest)
        fit.residue += (v - fit.cents) * (v - fit.cents);
    return fit;
}

// The weighted mean of the middle half of the values: as robust to a stray note as the median, and
// steadier over a few notes that each wander by a few cents.
double weightedMiddleMean (std::vector<std::pair<double, double>> valueAndWeight)
{
    std::sort (valueAndWeight.begin(), valueAndWeight.end());
    double total = 0.0;
    for (const auto& [value, weight] : valueAndWeight)
        total += weight;
    const double from = 0.25 * total, to = 0.75 * total;
    double running = 0.0, sum = 0.0, kept = 0.0;
    for (const auto& [value, weight] : valueAndWeight)
    {
        const double share = std::max (0.0, std::min (running + weight, to) - std::max (running, from));
        sum += share * value;
        kept += share;
        running += weight;
    }
    return kept > 0.0 ? sum / kept : 0.0;
}

// Where each note's pitch settles, in cents from its note, and how many frames it holds there; a note
// that never settles has no frames there, and the take's scoop curve gives where it was heading.
struct SettledPitch
{
    std::vector<double> cents;
    std::vector<int> settledFrames;
    std::vector<bool> known;
    std::vector<double> scoopCents; // the scoop each note that never settles rose along
    double takeCents = 0.0; // the take's tuning against the one the notes were named at
};

// A trilled note's intonation is where its lower strokes sit: the alternation's median lies between
// the two notes. The frames below the middle of the interval hold the lower stroke and the halves of
// the moves into and out of it; those near their median are the ones held on it.
double lowerStrokeCents (const std::vector<double>& cents, int trillSemitones)
{
    constexpr double heldNearCents = 30.0;
    std::vector<double> lower;
    for (const double c : cents)
        if (c < 50.0 * trillSemitones)
            lower.push_back (c);
    if (lower.empty())
        return median (cents);
    const double centre = median (lower);
    std::vector<double> held;
    for (const double c : lower)
        if (std::abs (c - centre) <= heldNearCents)
            held.push_back (c);
    return median (held);
}

SettledPitch settledPitch (const std::vector<Run>& runs, const std::vector<double>& semitones, double tuning)
{
    SettledPitch result;
    result.cents.assign (runs.size(), 0.0);
    result.settledFrames.assign (runs.size(), 0);
    result.known.assign (runs.size(), false);
    result.scoopCents.assign (runs.size(), 0.0);
    std::vector<std::pair<double, double>> settled;
    int settledTotal = 0;
    for (size_t r = 0; r < runs.size(); ++r)
    {
        if (runs[r].trillSemitones != 0)
            continue;
        auto centres = settledCentres (runs[r], semitones, tuning);
        if (centres.empty())
            continue;
        result.settledFrames[r] = (int) centres.size();
        result.cents[r] = median (std::move (centres));
        result.known[r] = true;
        settled.push_back ({result.cents[r], (double) result.settledFrames[r]});
        settledTotal += result.settledFrames[r];
    }

    // The notes that never settle rise along one of the instrument's scoops: the one that leaves the
    // least residue over all of them (a take holds one way of attacking; one note alone cannot tell a
    // scoop from the voice's wander).
    std::vector<size_t> unsettled;
    for (size_t r = 0; r < runs.size(); ++r)
        if (!result.known[r] && runs[r].trillSemitones == 0 && runs[r].frames() >= fewestScoopFrames)
            unsettled.push_back (r);
    const Scoop* bestScoop = &instrumentScoops[0];
    double leastResidue = std::numeric_limits<double>::infinity();
    for (const auto& scoop : instrumentScoops)
    {
        double residue = 0.0;
        for (const size_t r : unsettled)
            residue += settledThroughScoop (runs[r], semitones, tuning, scoop).residue;
        if (residue < leastResidue)
        {
            leastResidue = residue;
            bestScoop = &scoop;
        }
    }
    std::vector<std::pair<double, double>> scooped;
    for (const size_t r : unsettled)
    {
        result.cents[r] = settledThroughScoop (runs[r], semitones, tuning, *bestScoop).cents;
        result.known[r] = true;
        result.scoopCents[r] = bestScoop->cents;
        scooped.push_back ({result.cents[r], (double) runs[r].frames()});
    }

    if (settledTotal >= fewestSettledFrames)
        result.takeCents = weightedMiddleMean (settled);
    else if (!scooped.empty() || !settled.empty())
        result.takeCents = weightedMiddleMean (scooped.empty() ? settled : scooped);
    return result;
}
} // namespace

int NoteTranscriber::velocityForLevel (float attackPeakDb)
{
    const float share = (attackPeakDb - velocityFloorDb) / (velocityCeilingDb - velocityFloorDb);
    return std::clamp ((int) std::lround (1.0f + 126.0f * share), 1, 127);
}

Transcription NoteTranscriber::transcribe (const std::vector<PitchFrame>& pitch,
                                           const std::vector<double>& onsets)
{
    Transcription result;
    const auto semitones = smoothedSemitones (pitch);
    double tuning = roughTuning (semitones);

    // The notes are named at the rough tuning: its semitones lie farthest from where the pitch spends
    // its time, scoops included, so no scoop crosses one. The settled pitch then refines the tuning.
    auto runs = runsOfOnePitch (semitones, tuning);
    for (int pass = 0; pass < blipPasses; ++pass)
        runs = withoutBlips (runs, semitones, tuning);
    runs = withLeadInsJoined (runs, semitones, tuning);
    runs = withHarmonicSlipsJoined (runs, pitch, onsets);
    runs = joinedAcrossShortGaps (runs, pitch);
    runs = splitAtReattacks (runs, pitch, onsets);
    runs = splitAtSoftReattacks (runs, pitch);
    for (size_t r = 1; r < runs.size(); ++r)
        runs[r].legato = runs[r].note != runs[r - 1].note && joins (runs[r - 1], runs[r]) &&
                         !levelDipsBetween (pitch, runs[r - 1].last, runs[r].first) &&
                         !reattacked (pitch, onsets, runs[r - 1].last, runs[r].first);
    for (auto& run : runs)
    {
        std::vector<double> pitches;
        for (int i = run.first; i <= run.last; ++i)
            if (isPitched (semitones[(size_t) i]))
                pitches.push_back (semitones[(size_t) i] - tuning);
        run.centre = median (pitches);
        // A short run joined to a neighbour's name while its pitch sits on another note keeps its own.
        if (std::abs (run.centre - run.note) > misnamedSemitones)
            run.note = (int) std::lround (run.centre);
    }
    runs = withTrillsJoined (runs);
    const auto settled = settledPitch (runs, semitones, tuning);

    // Each note's distance from its semitone where it settles (its median past the start when that is
    // not known: a trill, or a note too short to fit).
    std::vector<double> offsets (runs.size(), 0.0);
    for (size_t r = 0; r < runs.size(); ++r)
    {
        const auto& run = runs[r];
        if (settled.known[r])
        {
            offsets[r] = settled.cents[r];
            continue;
        }
        std::vector<double> cents;
        const int from = run.frames() > 2 * settleFrames ? run.first + settleFrames : run.first;
        for (int i = from; i <= run.last; ++i)
            if (isPitched (semitones[(size_t) i]))
                cents.push_back (100.0 * (semitones[(size_t) i] - tuning - run.note));
        offsets[r] = run.trillSemitones != 0 ? lowerStrokeCents (cents, run.trillSemitones) : median (cents);
    }
    // A note joined to the last that rises from well below where it settles was attacked with a scoop,
    // and one whose pitch jumps to it was struck again (both inside the last one's release): a legato
    // step glides onto its pitch, and at once.
    for (size_t r = 0; r < runs.size(); ++r)
    {
        auto& run = runs[r];
        run.joined = run.legato;
        if (!run.legato || run.frames() < scoopedStartFrames.second + 1)
            continue;
        std::vector<double> early;
        for (int i = run.first + scoopedStartFrames.first; i <= run.first + scoopedStartFrames.second; ++i)
            if (isPitched (semitones[(size_t) i]))
                early.push_back (100.0 * (semitones[(size_t) i] - tuning - run.note));
        run.joined = true;
        // A glide up also rises from below: only a step the tracker did not follow is told by its
        // scoop.
        const bool scooped = !early.empty() && median (early) < offsets[r] - scoopedStartCents;
        const bool glides = glidesIn (semitones, run, runs[r - 1].last);
        const bool seenGliding = glides && run.first - runs[r - 1].last <= 1;
        if (!glides || (scooped && !seenGliding) || struckAcrossLostStep (semitones, pitch, onsets, run, runs[r - 1].last))
            run.legato = false;
    }
    const double refinementCents = settled.takeCents;
    tuning += refinementCents / 100.0;
    result.a4Hz = 440.0 * std::pow (2.0, tuning / 12.0);

    double previousStart = -shortestNoteSeconds;
    float previousPeak = -120.0f;
    double previousHeldSeconds = 0.0; // the last frame of the note before still near its peak
    for (size_t r = 0; r < runs.size(); ++r)
    {
        const auto& run = runs[r];
        const int last = std::min (run.last, (int) pitch.size() - 1);
        AnalysedNote note;
        note.midiNote = run.note;
        note.legato = run.legato && !result.notes.empty();
        const bool joined = run.joined && !result.notes.empty();
        // The climb may begin under the ring of the note before, whose pitch the tracker still hears.
        const int earliest = (int) std::lround ((previousStart + shortestNoteSeconds) / hopSeconds);
        const int first = attackStart (pitch, run.first, earliest);
        // The quietest frame before the climb reaches 10 ms into it: the sound began about half a
        // hop after that frame's centre.
        double start = joined ? stepSeconds (semitones, pitch, run, r > 0 ? runs[r - 1].last : -1, earliest, !run.legato)
                                   : pitch[(size_t) first].seconds + (first < run.first ? 0.5 : -0.5) * hopSeconds;
        // An onset traced back to the first sound of the attack places it to the millisecond. A note
        // joined to the last has its step instead: under a ringing note the onset is traced back into
        // the ring. Under the ring of a note at another pitch, the level's climb shows only once the
        // new note outgrows the ring, while the onset, traced with the ring cancelled, hears it from its
        // first sound: such an onset may lie further before the climb, though not before the last note
        // has fallen from its peak (its release changes the ring itself).
        if (!joined)
            if (const auto onset = nearestOnset (onsets, start); onset && *onset - start <= onsetAgreementSeconds)
            {
                const double released = result.notes.empty() ? 0.0 : previousHeldSeconds;
                const bool underRing = start - *onset <= onsetUnderRingSeconds && *onset > released + releaseChangeSeconds;
                if (start - *onset <= onsetAgreementSeconds || underRing)
                    start = *onset;
            }
        note.startSeconds = std::max (previousStart + shortestNoteSeconds, start);
        note.endSeconds = pitch[(size_t) last].seconds + hopSeconds / 2.0;
        if (note.endSeconds - note.startSeconds < shortestNoteSeconds)
            continue;
        // A pitch heard in the room after a note, with no attack of its own and far below that note, is
        // its tail ringing on (a reverb's tail holds the last pitch, or wanders to another partial).
        const float peak = maxLevel (pitch, run.first, last);
        if (!result.notes.empty() && peak < previousPeak - NoteTranscriber::tailMarginDb)
            if (const auto onset = nearestOnset (onsets, note.startSeconds);
                !onset || std::abs (*onset - note.startSeconds) > onsetAgreementSeconds)
                continue;
        // The frame at the top of the fall hears the first 10 ms of the release: the player let go
        // about at its centre.
        const int releaseFrame = releaseStart (pitch, last, run.first + shortestRunFrames);
        note.releaseSeconds = releaseFrame < last ? pitch[(size_t) releaseFrame].seconds : note.endSeconds;
        if (!result.notes.empty())
        {
            auto& before = result.notes.back();
            before.endSeconds = std::min (before.endSeconds, note.startSeconds);
            before.releaseSeconds = std::min (before.releaseSeconds, before.endSeconds);
        }
        note.trillSemitones = run.trillSemitones;
        note.scoopCents = (float) settled.scoopCents[r];
        note.trillRateHz = (float) run.trillRateHz;
        note.centsOffset = (float) (offsets[r] - refinementCents);
        const int attackFrames = (int) std::lround (attackSeconds / hopSeconds);
        note.velocity =
            velocityForLevel (maxLevel (pitch, run.first, std::min (last, run.first + attackFrames)));
        previousPeak = peak;
        for (int i = last; i >= run.first; --i)
            if (pitch[(size_t) i].levelDb >= peak - NoteTranscriber::articulationDipDb)
            {
                previousHeldSeconds = pitch[(size_t) i].seconds;
                break;
            }
        previousStart = note.startSeconds;
        result.notes.push_back (note);
    }
    return result;
}
} // namespace analysis
