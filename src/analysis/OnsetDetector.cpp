#include "analysis/OnsetDetector.h"

#include "analysis/PitchTracker.h"

#include "analysis/AubioHandles.h"

#include <algorithm>
#include <cmath>
#include <memory>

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

} // namespace

double OnsetDetector::backtrack (const MonoRecording& recording, double reportedSeconds,
                                 double earliestSeconds)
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

    std::vector<double> levelDb;
    for (auto k = first; k <= last; ++k)
    {
        const auto end = k * step;
        const auto begin = std::max (0LL, end - window);
        double sum = 0.0;
        for (auto i = begin; i < end; ++i)
            sum += (double) x[(size_t) i] * x[(size_t) i];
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

std::vector<double> OnsetDetector::detect (const MonoRecording& recording) const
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
            const double seconds = backtrack (recording, reported, previousReport);
            previousReport = reported;
            if (onsets.empty() || seconds > onsets.back())
                onsets.push_back (seconds);
        }
    }
    return onsets;
}
} // namespace analysis
