#include "analysis/OnsetDetector.h"

#include "analysis/PitchTracker.h"

#include "analysis/AubioHandles.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace analysis
{
namespace
{
constexpr double onsetWindowSeconds = 0.025;
constexpr float minimumGapSeconds = 0.04f; // two onsets closer than this are one
constexpr float onsetSilenceDb = -60.0f;
constexpr double envelopeStepSeconds = 0.001;
// Each step's level is the RMS of the samples just before it, so the first sound of an attack lifts
// the very step it falls in; a few periods of a reed note keep the level steady while the note holds.
constexpr double envelopeWindowSeconds = 0.005;
constexpr double quietMarginDb = 1.0; // how near the lowest level still counts as before the rise
constexpr size_t fadeFitSteps = 8;    // the stretch whose slope tells a fading ring
constexpr double fadingDbPerStep = 0.1;
// The ring is read from the pitch this long before an onset's report (the attack still lies after it),
// the new note from this long after.
constexpr double ringBeforeReportSeconds = 0.04;
constexpr double newNoteAfterReportSeconds = 0.03;
constexpr double samePitchCents = 50.0; // a repeated note: its comb would silence the new note too
constexpr double ringPeakSpanSeconds = 0.2;    // where the ring's held level is looked for
constexpr float heldWithinDb = 6.0f;           // of its peak, the ring still held
constexpr double releaseChangeSeconds = 0.01;  // and its waveform still changes this long after
constexpr float ringMaskDepthDb = 25.0f;       // a dip this deep under the ring shows the attack unaided

// The frames from `fromSeconds` to `toSeconds`, found by their times (the track is in time order).
std::pair<size_t, size_t> framesBetween (const std::vector<PitchFrame>& pitch, double fromSeconds, double toSeconds)
{
    const auto begin = std::lower_bound (pitch.begin(), pitch.end(), fromSeconds,
                                         [] (const PitchFrame& frame, double t) { return frame.seconds < t; });
    const auto end = std::upper_bound (begin, pitch.end(), toSeconds,
                                       [] (double t, const PitchFrame& frame) { return t < frame.seconds; });
    return {(size_t) (begin - pitch.begin()), (size_t) (end - pitch.begin())};
}

// The last frame before `reportedSeconds` where the ring at `ringHz` still held within a breath's dip of
// its peak over the span before.
double heldUntil (const std::vector<PitchFrame>& pitch, double ringHz, double reportedSeconds)
{
    const auto rings = [&] (const PitchFrame& frame)
    { return frame.f0Hz > 0.0f && std::abs (1200.0 * std::log2 (frame.f0Hz / ringHz)) <= samePitchCents; };
    const auto [begin, end] = framesBetween (pitch, reportedSeconds - ringPeakSpanSeconds, reportedSeconds);
    float peak = -120.0f;
    for (size_t i = begin; i < end; ++i)
        if (rings (pitch[i]))
            peak = std::max (peak, pitch[i].levelDb);
    double held = 0.0;
    for (size_t i = begin; i < end; ++i)
        if (rings (pitch[i]) && pitch[i].levelDb >= peak - heldWithinDb)
            held = pitch[i].seconds;
    return held;
}

// Whether the ring still hides where the new note began: the plain level at `tracedSeconds` stands
// within `ringMaskDepthDb` of the ring's peak over the span before the report. Once the ring has died
// that far, the plain trace finds the quiet before the attack itself, while the comb, hearing the ring's
// release change its waveform, would trace back into the release.
bool ringMasks (const std::vector<PitchFrame>& pitch, double tracedSeconds, double reportedSeconds)
{
    const auto [begin, end] = framesBetween (pitch, reportedSeconds - ringPeakSpanSeconds, reportedSeconds);
    float peak = -120.0f, atTrace = -120.0f;
    double nearest = 1e9;
    for (size_t i = begin; i < end; ++i)
    {
        peak = std::max (peak, pitch[i].levelDb);
        if (std::abs (pitch[i].seconds - tracedSeconds) < nearest)
        {
            nearest = std::abs (pitch[i].seconds - tracedSeconds);
            atTrace = pitch[i].levelDb;
        }
    }
    return atTrace >= peak - ringMaskDepthDb;
}

// The median pitch of the frames from `fromSeconds` to `toSeconds` (0 when none is pitched).
double medianPitch (const std::vector<PitchFrame>& pitch, double fromSeconds, double toSeconds)
{
    std::vector<float> heard;
    const auto [begin, end] = framesBetween (pitch, fromSeconds, toSeconds);
    for (size_t i = begin; i < end; ++i)
        if (pitch[i].f0Hz > 0.0f)
            heard.push_back (pitch[i].f0Hz);
    if (heard.empty())
        return 0.0;
    std::nth_element (heard.begin(), heard.begin() + (std::ptrdiff_t) (heard.size() / 2), heard.end());
    return heard[heard.size() / 2];
}

} // namespace

double OnsetDetector::backtrack (const MonoRecording& recording, double reportedSeconds,
                                 double earliestSeconds, double ringPeriodSeconds)
{
    const auto& x = recording.samples;
    const double rate = recording.sampleRate;
    if (x.empty() || rate <= 0.0)
        return reportedSeconds;
    const auto step = std::max<long long> (1, std::lround (envelopeStepSeconds * rate));
    const auto window = std::max<long long> (1, std::lround (envelopeWindowSeconds * rate));
    const auto last = std::min ((long long) x.size(), std::llround (reportedSeconds * rate)) / step;
    const auto first = std::max (
        0LL, (long long) std::ceil (std::max (earliestSeconds, reportedSeconds - longestBacktrackSeconds) *
                                    rate / (double) step));
    if (first > last)
        return reportedSeconds;

    // The ring's comb: in each window, what is left of the signal once the best-scaled copy of itself a
    // period earlier is taken away (between samples, linearly). The scale follows the ring's fade and
    // release, so only sound of another period is left.
    const double period = ringPeriodSeconds * rate;
    const auto delayed = [&] (long long i)
    {
        const double at = (double) i - period;
        const auto whole = (long long) std::floor (at);
        const double share = at - (double) whole;
        if (whole < 0 || whole + 1 >= (long long) x.size())
            return 0.0;
        return (1.0 - share) * x[(size_t) whole] + share * x[(size_t) whole + 1];
    };

    std::vector<double> levelDb;
    for (auto k = first; k <= last; ++k)
    {
        const auto end = k * step;
        const auto begin = std::max (0LL, end - window);
        double sum = 0.0, cross = 0.0, power = 0.0;
        for (auto i = begin; i < end; ++i)
        {
            const double v = x[(size_t) i];
            sum += v * v;
            if (period > 0.0)
            {
                const double d = delayed (i);
                cross += v * d;
                power += d * d;
            }
        }
        if (power > 0.0)
            sum = std::max (0.0, sum - cross * cross / power);
        levelDb.push_back (10.0 * std::log10 (sum / (double) window + 1e-12));
    }
    // The bottom of the level before the report: silence, or the dip where the last note's ring meets
    // the new attack.
    const double lowest = *std::min_element (levelDb.begin(), levelDb.end());
    const auto isQuiet = [&] (size_t k) { return levelDb[k] <= lowest + quietMarginDb; };
    auto quiet = levelDb.size() - 1;
    while (!isQuiet (quiet))
        --quiet;
    auto rise = quiet + 1; // the rise began within the step before this one

    // Under a ringing note the new attack grows while the ring still fades, and the two meet in a flat
    // dip: the attack began where the level stopped following the fade.
    size_t bottom = 0;
    while (!isQuiet (bottom))
        ++bottom;
    if (bottom >= fadeFitSteps)
    {
        double meanK = 0.0, meanDb = 0.0;
        for (auto k = bottom - fadeFitSteps; k <= bottom; ++k)
        {
            meanK += (double) k;
            meanDb += levelDb[k];
        }
        meanK /= (double) (fadeFitSteps + 1);
        meanDb /= (double) (fadeFitSteps + 1);
        double covariance = 0.0, variance = 0.0;
        for (auto k = bottom - fadeFitSteps; k <= bottom; ++k)
        {
            covariance += ((double) k - meanK) * (levelDb[k] - meanDb);
            variance += ((double) k - meanK) * ((double) k - meanK);
        }
        const double slope = covariance / variance;
        if (slope < -fadingDbPerStep)
            for (auto k = bottom + 1; k <= quiet; ++k)
            {
                const double fade = std::max (lowest, meanDb + slope * ((double) k - meanK));
                if (levelDb[k] > fade + quietMarginDb)
                {
                    rise = k;
                    break;
                }
            }
    }
    return ((double) (first + (long long) rise) - 0.5) * (double) step / rate;
}

std::vector<double> OnsetDetector::detect (const MonoRecording& recording, const std::vector<PitchFrame>& pitch) const
{
    std::vector<double> onsets;
    const auto& x = recording.samples;
    const double rate = recording.sampleRate;
    if (x.empty() || rate <= 0.0)
        return onsets;

    const int hop = PitchTracker::hopSamples (rate) / 2;
    int window = 64;
    while (window * 2 <= (int) (rate * onsetWindowSeconds))
        window *= 2;

    AubioOnset onset (
        new_aubio_onset (method == Method::highFrequencyContent ? "hfc" : "complex", (uint_t) window,
                         (uint_t) hop, (uint_t) std::lround (rate)));
    if (onset == nullptr)
        return onsets;
    aubio_onset_set_minioi_s (onset.get(), minimumGapSeconds);
    aubio_onset_set_threshold (onset.get(), threshold);
    aubio_onset_set_silence (onset.get(), onsetSilenceDb);
    AubioVector in (new_fvec ((uint_t) hop));
    AubioVector out (new_fvec (1));

    double previousReport = 0.0;
    for (size_t start = 0; start < x.size(); start += (size_t) hop)
    {
        for (int i = 0; i < hop; ++i)
            in->data[i] = start + (size_t) i < x.size() ? x[start + (size_t) i] : 0.0f;
        aubio_onset_do (onset.get(), in.get(), out.get());
        if (out->data[0] != 0.0f)
        {
            const double reported = std::max (0.0, (double) aubio_onset_get_last_s (onset.get()));
            const double ring = medianPitch (pitch, reported - longestBacktrackSeconds, reported - ringBeforeReportSeconds);
            const double next = medianPitch (pitch, reported, reported + newNoteAfterReportSeconds);
            const bool ringsElsewhere =
                ring > 0.0 && next > 0.0 && std::abs (1200.0 * std::log2 (next / ring)) > samePitchCents;
            double seconds = backtrack (recording, reported, previousReport);
            if (ringsElsewhere)
            {
                // The ring's comb hears the ring's own release as new sound: a trace back into it is no
                // attack.
                const double traced = backtrack (recording, reported, previousReport, 1.0 / ring);
                if (traced > heldUntil (pitch, ring, reported) + releaseChangeSeconds &&
                    ringMasks (pitch, seconds, reported))
                    seconds = std::min (seconds, traced);
            }
            previousReport = reported;
            if (onsets.empty() || seconds > onsets.back())
                onsets.push_back (seconds);
        }
    }
    return onsets;
}
} // namespace analysis
