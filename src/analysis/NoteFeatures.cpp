#include "analysis/NoteFeatures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace analysis
{
namespace
{
constexpr double vibratoStepHz = 0.02;        // the search grid before the peak is refined
constexpr double settleSeconds = 0.1;         // a note's scoop into pitch is not vibrato
constexpr double envelopeStepSeconds = 0.001; // the attack envelope's resolution
constexpr double shortestEnvelopeSeconds = 0.004;
constexpr double attackSearchBeforeSeconds = 0.08;
constexpr double attackSearchSeconds = 1.2;
constexpr double dipSearchAfterSeconds = 0.03; // the onset is found within a frame or two of the dip // room for the slowest swell and the level it settles at
constexpr float attackLowShare = 0.1f;
constexpr float attackHighShare = 0.9f;

int frameAt (double seconds)
{
    return (int) std::lround (seconds / hopSeconds);
}

// The magnitude of a Hann-windowed contour's component at `hz`.
double componentAt (const std::vector<double>& x, double hz)
{
    std::complex<double> sum = 0.0;
    const double n = (double) x.size();
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * ((double) i + 0.5) / n);
        sum += x[i] * window * std::polar (1.0, -2.0 * std::numbers::pi * hz * (double) i * hopSeconds);
    }
    return std::abs (sum);
}

float attackOf (const MonoRecording& recording, const AnalysedNote& note, float f0Hz)
{
    const double rate = recording.sampleRate;
    const auto& x = recording.samples;
    // RMS over two periods (a few ms at least), so the envelope follows the swell, not the waveform.
    const double windowSeconds = std::max (shortestEnvelopeSeconds, f0Hz > 0.0f ? 2.0 / f0Hz : 0.01);
    const auto half = (long long) std::lround (windowSeconds * rate / 2.0);
    const auto step = std::max (1LL, (long long) std::lround (envelopeStepSeconds * rate));
    const auto from =
        std::max (0LL, (long long) std::lround ((note.startSeconds - attackSearchBeforeSeconds) * rate));
    const auto to = std::min (
        (long long) x.size(),
        (long long) std::lround (std::min (note.endSeconds, note.startSeconds + attackSearchSeconds) * rate));
    if (to - from < 4 * step)
        return 0.0f;

    std::vector<float> envelope;
    for (auto centre = from; centre < to; centre += step)
    {
        const auto lo = std::max (0LL, centre - half);
        const auto hi = std::min ((long long) x.size(), centre + half);
        double sum = 0.0;
        for (auto i = lo; i < hi; ++i)
            sum += (double) x[(size_t) i] * x[(size_t) i];
        envelope.push_back ((float) std::sqrt (sum / (double) std::max (1LL, hi - lo)));
    }

    // A note struck while the last one still rings rises out of that one's release: its attack starts
    // at the dip between them, not under the ring before it, whose level would read as the attack's
    // top already reached.
    const auto onset = (size_t) std::clamp<long long> (
        (std::lround (note.startSeconds * rate) - from) / step, 0LL, (long long) envelope.size() - 1);
    const auto dipSearchEnd =
        std::min (envelope.size(), onset + (size_t) std::lround (dipSearchAfterSeconds / envelopeStepSeconds));
    const auto dip = (size_t) std::distance (
        envelope.begin(), std::min_element (envelope.begin(), envelope.begin() + (std::ptrdiff_t) dipSearchEnd));
    envelope.erase (envelope.begin(), envelope.begin() + (std::ptrdiff_t) dip);
    if (envelope.size() < 4)
        return 0.0f;

    // The level the attack rises to: the median of the envelope once it is past half its peak. A reed
    // tone's level wanders by a decibel or so as it is held, so the peak itself may come long after
    // the attack, and 90 % of it would then be crossed late.
    const float peak = *std::max_element (envelope.begin(), envelope.end());
    if (peak <= 0.0f)
        return 0.0f;
    const auto pastHalf =
        std::find_if (envelope.begin(), envelope.end(), [peak] (float e) { return e >= 0.5f * peak; });
    std::vector<float> held (pastHalf, envelope.end());
    std::nth_element (held.begin(), held.begin() + (std::ptrdiff_t) (held.size() / 2), held.end());
    const float top = held[held.size() / 2];
    const auto high = (size_t) std::distance (
        envelope.begin(), std::find_if (envelope.begin(), envelope.end(),
                                        [top] (float e) { return e >= attackHighShare * top; }));
    size_t low = high;
    while (low > 0 && envelope[low - 1] >= attackLowShare * top)
        --low;
    // Where the envelope crosses each share, between steps.
    const auto crossing = [&] (size_t index, float level)
    {
        if (index == 0)
            return 0.0;
        const float below = envelope[index - 1], above = envelope[index];
        return (double) index - 1.0 + (above > below ? (double) ((level - below) / (above - below)) : 1.0);
    };
    const double steps = crossing (high, attackHighShare * top) - crossing (low, attackLowShare * top);
    return (float) (std::max (0.0, steps) * (double) step / rate);
}
} // namespace

NoteFeatures::Vibrato NoteFeatures::vibratoOf (const std::vector<double>& cents)
{
    Vibrato vibrato;
    const size_t n = cents.size();
    if ((double) n * hopSeconds < shortestVibratoSeconds)
        return vibrato;

    // Take out the slow drift: a straight line through the contour.
    double meanT = 0.0, meanC = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        meanT += (double) i;
        meanC += cents[i];
    }
    meanT /= (double) n;
    meanC /= (double) n;
    double covariance = 0.0, variance = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        covariance += ((double) i - meanT) * (cents[i] - meanC);
        variance += ((double) i - meanT) * ((double) i - meanT);
    }
    const double slope = variance > 0.0 ? covariance / variance : 0.0;
    std::vector<double> swing (n);
    for (size_t i = 0; i < n; ++i)
        swing[i] = cents[i] - meanC - slope * ((double) i - meanT);

    double bestHz = slowestVibratoHz, best = -1.0;
    for (double hz = slowestVibratoHz; hz <= fastestVibratoHz + 1e-9; hz += vibratoStepHz)
        if (const double m = componentAt (swing, hz); m > best)
        {
            best = m;
            bestHz = hz;
        }
    // A parabola through the peak and its neighbours on the grid.
    const double below = componentAt (swing, bestHz - vibratoStepHz);
    const double above = componentAt (swing, bestHz + vibratoStepHz);
    const double curvature = below - 2.0 * best + above;
    const double shift = curvature < 0.0 ? std::clamp (0.5 * (below - above) / curvature, -0.5, 0.5) : 0.0;
    vibrato.rateHz = (float) (bestHz + shift * vibratoStepHz);
    const double peak = componentAt (swing, vibrato.rateHz);
    // A Hann window sums to n / 2: a swing of amplitude a reads a * n / 4.
    vibrato.depthCents = (float) (4.0 * peak / (double) n);
    return vibrato;
}

void NoteFeatures::measure (const MonoRecording& recording, const std::vector<PitchFrame>& pitch,
                            AnalysedNote& note)
{
    const int first = std::clamp (frameAt (note.startSeconds), 0, (int) pitch.size());
    const int end = std::clamp (frameAt (note.endSeconds), first, (int) pitch.size());

    note.loudnessDb.clear();
    for (int i = first; i < end; ++i)
        note.loudnessDb.push_back (pitch[(size_t) i].levelDb);

    // The pitch contour in cents around its median, gaps bridged by the last pitched frame.
    std::vector<double> hz;
    for (int i = first; i < end; ++i)
        if (pitch[(size_t) i].f0Hz > 0.0f)
            hz.push_back (pitch[(size_t) i].f0Hz);
    float medianHz = 0.0f;
    if (!hz.empty())
    {
        auto sorted = hz;
        std::nth_element (sorted.begin(), sorted.begin() + (std::ptrdiff_t) (sorted.size() / 2),
                          sorted.end());
        medianHz = (float) sorted[sorted.size() / 2];
    }

    note.hasVibrato = false;
    note.vibratoRateHz = 0.0f;
    note.vibratoDepthCents = 0.0f;
    if (note.trillSemitones == 0 && medianHz > 0.0f)
    {
        std::vector<double> cents;
        double last = 0.0;
        for (int i = std::min (end, first + frameAt (settleSeconds)); i < end; ++i)
        {
            if (pitch[(size_t) i].f0Hz > 0.0f)
                last = 1200.0 * std::log2 ((double) pitch[(size_t) i].f0Hz / medianHz);
            cents.push_back (last);
        }
        const auto vibrato = vibratoOf (cents);
        note.vibratoRateHz = vibrato.rateHz;
        note.vibratoDepthCents = vibrato.depthCents;
        note.hasVibrato = vibrato.depthCents > audibleVibratoCents;
    }

    note.attackSeconds = note.legato ? 0.0f : attackOf (recording, note, medianHz);
}
} // namespace analysis
