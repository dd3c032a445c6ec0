/*
 * Turns a recording into one PitchFrame per hop in two passes. The first fills in each frame's
 * time and RMS level straight from the samples. The second streams the samples through an aubio
 * pitch object, hop by hop, and keeps a reading only where confidence, level and range all pass,
 * so it relies on the levels already being there. The aubio object and its buffers are made afresh
 * in each call, so nothing carries over from one recording to the next.
 */
#include "analysis/PitchTracker.h"

#include "analysis/AubioHandles.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>

static_assert (std::is_same_v<smpl_t, float>, "aubio must be built in single precision");

namespace analysis
{
namespace
{
constexpr double longestWindowSeconds = 0.05;
constexpr double levelWindowSeconds = 0.02; // the RMS behind each frame's level
constexpr int progressEveryFrames = 500;

} // namespace

// Never 0, even at a tiny sample rate, because track() divides by it. 44100 Hz gives 441.
int PitchTracker::hopSamples (double sampleRate)
{
    return std::max (1, (int) std::lround (sampleRate * hopSeconds));
}

int PitchTracker::windowSamples (double sampleRate)
{
    // 64 is also the floor: below 1280 Hz it stays, though longer than 50 ms. At 96 kHz the limit
    // is 4800 samples, so doubling stops at 4096.
    int window = 64;
    while (window * 2 <= (int) (sampleRate * longestWindowSeconds))
        window *= 2;
    return window;
}

float PitchTracker::confidenceThreshold() const
{
    // The spectral method reports confidence 0 throughout, so a higher threshold would leave it no
    // pitched frame.
    return method == Method::yinFft ? 0.0f : 0.8f;
}

std::vector<PitchFrame> PitchTracker::track (const MonoRecording& recording,
                                             const std::function<bool (float)>& progress) const
{
    std::vector<PitchFrame> frames;
    const auto& x = recording.samples;
    const double rate = recording.sampleRate;
    if (x.empty() || rate <= 0.0)
        return frames;

    const int hop = hopSamples (rate);
    const int window = windowSamples (rate);
    // Rounds up, so a last partial hop gets its frame: 1000 samples at hop 480 make 3.
    const size_t count = (x.size() + (size_t) hop - 1) / (size_t) hop;
    frames.resize (count);

    // Frame levels: RMS over a window centred on each frame.
    const auto halfLevel = (long long) std::lround (levelWindowSeconds * rate * 0.5);
    for (size_t i = 0; i < count; ++i)
    {
        const auto centre = (long long) (i * (size_t) hop);
        const auto lo = (size_t) std::clamp (centre - halfLevel, 0LL, (long long) x.size());
        const auto hi = (size_t) std::clamp (centre + halfLevel, 0LL, (long long) x.size());
        double sum = 0.0;
        for (size_t k = lo; k < hi; ++k)
            sum += (double) x[k] * (double) x[k];
        // Divides by the samples really covered, so the cut-off windows at both ends don't read
        // too quiet.
        const double meanSquare = hi > lo ? sum / (double) (hi - lo) : 0.0;
        frames[i].seconds = (double) centre / rate;
        // The 1e-12 keeps digital silence at -120 dB instead of the logarithm of zero.
        frames[i].levelDb = (float) std::max (-120.0, 10.0 * std::log10 (meanSquare + 1e-12));
    }

    // aubio's window ends with the hop just fed. Leading zeros put the centre of the window that ends
    // with feed k + lead on sample k * hop.
    const int lead = (window / 2 + hop - 1) / hop;
    const long long padding = (long long) lead * hop - window / 2;

    AubioPitch pitch (
        new_aubio_pitch (method == Method::yinFft ? "yinfft" : "yinfast", (uint_t) window, (uint_t) hop,
                         (uint_t) std::lround (rate)));
    // Without a tracker the frames still carry times and levels, all unpitched.
    if (pitch == nullptr)
        return frames;
    aubio_pitch_set_unit (pitch.get(), "Hz");
    aubio_pitch_set_silence (pitch.get(), -120.0f); // the level gate below decides silence
    AubioVector in (new_fvec ((uint_t) hop));
    AubioVector out (new_fvec (1));

    const float threshold = confidenceThreshold();
    const float nyquist = (float) (rate * 0.5);
    for (size_t feed = 0; feed < count + (size_t) lead; ++feed)
    {
        const long long start = (long long) feed * hop - padding;
        for (int i = 0; i < hop; ++i)
        {
            const long long index = start + i;
            in->data[i] = index >= 0 && index < (long long) x.size() ? x[(size_t) index] : 0.0f;
        }
        aubio_pitch_do (pitch.get(), in.get(), out.get());
        // The first `lead` feeds only fill the window; their readings belong to no frame.
        if (feed < (size_t) lead)
            continue;

        auto& frame = frames[feed - (size_t) lead];
        const float f0 = out->data[0];
        frame.confidence = std::clamp (aubio_pitch_get_confidence (pitch.get()), 0.0f, 1.0f);
        // At low rates the Nyquist limit takes over from highestPitchHz: 4000 Hz at a rate of
        // 8000.
        const bool pitched = frame.confidence >= threshold && frame.levelDb > silenceDb &&
                             std::isfinite (f0) && f0 >= lowestPitchHz &&
                             f0 <= std::min (highestPitchHz, nyquist);
        frame.f0Hz = pitched ? f0 : 0.0f;

        if (progress && feed % progressEveryFrames == 0 &&
            !progress ((float) feed / (float) (count + (size_t) lead)))
        {
            // Keeps the frame just finished and drops the unread ones: with a lead of 3, stopping
            // at feed 500 leaves 498.
            frames.resize (feed - (size_t) lead + 1);
            return frames;
        }
    }
    return frames;
}
} // namespace analysis
