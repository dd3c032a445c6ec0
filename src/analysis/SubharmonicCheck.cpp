#include "analysis/SubharmonicCheck.h"

#include "analysis/PitchTracker.h"

#include "analysis/AubioHandles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <numeric>

namespace analysis
{
namespace
{
constexpr int fewestPeriods = 4;     // of the candidate, so its partials stand apart in the window
constexpr int shortestWindow = 2048; // samples
constexpr double searchShare = 0.25; // a partial's peak is looked for within a quarter of the spacing
constexpr double placeShare = 0.1;   // and must lie within a tenth of it
constexpr double nyquistShare = 0.45;
constexpr size_t mostVoters = 16;
constexpr double runStepCents = 60.0; // between neighbouring frames of one run

// One FFT length with its Hann window, kept for every frame that needs it.
struct Transform
{
    explicit Transform (int length)
        : size (length), fft (new_aubio_fft ((uint_t) length)), input (new_fvec ((uint_t) length)),
          spectrum (new_cvec ((uint_t) length)), hann ((size_t) length)
    {
        for (int i = 0; i < size; ++i)
            hann[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / size));
    }

    // Magnitudes of bins 0..size/2 of the windowed samples centred on `centre` (zeros outside).
    const float* magnitudes (const MonoSamples& x, long long centre)
    {
        const long long start = centre - size / 2;
        for (int i = 0; i < size; ++i)
        {
            const auto index = start + i;
            const float sample = index >= 0 && index < (long long) x.size() ? x[(size_t) index] : 0.0f;
            input->data[i] = sample * hann[(size_t) i];
        }
        aubio_fft_do (fft.get(), input.get(), spectrum.get());
        return spectrum->norm;
    }

    int size;
    AubioFft fft;
    AubioVector input;
    AubioSpectrum spectrum;
    std::vector<float> hann;
};

int windowFor (double rate, double spacingHz)
{
    int window = shortestWindow;
    while (window < fewestPeriods * rate / spacingHz)
        window *= 2;
    return window;
}

// Whether the partials of f0 / k that are no harmonic of f0 / d for any d < k dividing it hold the
// share of the power on f0's own harmonics that a real note at f0 / k would.
bool holdsTheLowerNote (Transform& transform, const MonoRecording& recording, double centreSeconds, double f0,
                        int k)
{
    const double rate = recording.sampleRate;
    const double spacing = f0 / k;
    const double binHz = rate / transform.size;
    const int lastBin = transform.size / 2;
    const float* magnitude =
        transform.magnitudes (recording.samples, (long long) std::lround (centreSeconds * rate));
    // A partial counts where a peak stands near its place: the slope of a neighbour's peak is no partial.
    const auto partialPower = [&] (double hz)
    {
        const int lo = std::max (1, (int) std::ceil ((hz - searchShare * spacing) / binHz));
        const int hi = std::min (lastBin - 1, (int) std::floor ((hz + searchShare * spacing) / binHz));
        int best = -1;
        for (int b = lo; b <= hi; ++b)
            if (magnitude[b] > magnitude[b - 1] && magnitude[b] >= magnitude[b + 1] &&
                (best < 0 || magnitude[b] > magnitude[best]))
                best = b;
        if (best < 0)
            return 0.0;
        const double tiny = 1e-30;
        const double a = std::log (magnitude[best - 1] + tiny), b = std::log (magnitude[best] + tiny),
                     c = std::log (magnitude[best + 1] + tiny);
        const double curvature = a - 2.0 * b + c;
        const double shift = curvature < 0.0 ? std::clamp (0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
        if (std::abs ((best + shift) * binHz - hz) > placeShare * spacing)
            return 0.0;
        return (double) magnitude[best] * magnitude[best];
    };
    double on = 0.0, off = 0.0;
    const double top = std::min (SubharmonicCheck::highestPartialHz, nyquistShare * rate);
    for (int h = 1; h <= SubharmonicCheck::mostPartials && h * spacing <= top; ++h)
    {
        if (h % k == 0)
            on += partialPower (h * spacing);
        else if (std::gcd (h, k) == 1)
            off += partialPower (h * spacing);
    }
    return on > 0.0 && off >= on * std::pow (10.0, SubharmonicCheck::offPartialShareDb / 10.0);
}
} // namespace

void SubharmonicCheck::correct (const MonoRecording& recording, std::vector<PitchFrame>& pitch)
{
    const double rate = recording.sampleRate;
    if (recording.samples.empty() || rate <= 0.0)
        return;
    std::map<int, Transform> transforms;
    const auto transformFor = [&] (int size) -> Transform&
    { return transforms.try_emplace (size, size).first->second; };

    // Runs of frames at one pitch (within a step of each other): a note as the tracker heard it. Only
    // frames whose whole window lies on the run vote, so a neighbour's partials and an attack's
    // transient do not; the run moves where two thirds of its voters agree.
    size_t first = 0;
    while (first < pitch.size())
    {
        if (pitch[first].f0Hz <= 0.0f)
        {
            ++first;
            continue;
        }
        size_t end = first + 1;
        while (end < pitch.size() && pitch[end].f0Hz > 0.0f &&
               std::abs (1200.0 * std::log2 ((double) pitch[end].f0Hz / pitch[end - 1].f0Hz)) < runStepCents)
            ++end;

        const double runStart = pitch[first].seconds, runEnd = pitch[end - 1].seconds;
        std::array<int, highestDivisor + 1> votes{};
        int voters = 0;
        // A long run is judged on frames spread along it: a note keeps its octave from one to the next.
        const size_t stride = 1 + (end - first) / mostVoters;
        for (size_t i = first; i < end; i += stride)
        {
            const auto& frame = pitch[i];
            bool voted = false;
            for (int k = highestDivisor; k >= 2; --k)
            {
                const double spacing = (double) frame.f0Hz / k;
                if (spacing < PitchTracker::lowestPitchHz)
                    continue;
                const int window = windowFor (rate, spacing);
                const double halfSeconds = 0.5 * window / rate;
                if (frame.seconds - halfSeconds < runStart || frame.seconds + halfSeconds > runEnd)
                    continue;
                voted = true;
                if (holdsTheLowerNote (transformFor (window), recording, frame.seconds, frame.f0Hz, k))
                {
                    ++votes[(size_t) k];
                    break;
                }
            }
            voters += voted ? 1 : 0;
        }
        int divisor = 1;
        for (int k = 2; k <= highestDivisor; ++k)
            if (votes[(size_t) k] * 3 > voters * 2 && votes[(size_t) k] > votes[(size_t) divisor])
                divisor = k;
        if (divisor > 1)
            for (size_t i = first; i < end; ++i)
                pitch[i].f0Hz /= (float) divisor;
        first = end;
    }
}
} // namespace analysis
