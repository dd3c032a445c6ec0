#include "analysis/OnsetDetector.h"

#include "analysis/PitchTracker.h"

#include <aubio/aubio.h>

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

struct OnsetDeleter
{
    void operator() (aubio_onset_t* o) const { del_aubio_onset (o); }
};
struct VectorDeleter
{
    void operator() (fvec_t* v) const { del_fvec (v); }
};
} // namespace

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

    std::unique_ptr<aubio_onset_t, OnsetDeleter> onset (
        new_aubio_onset (method == Method::highFrequencyContent ? "hfc" : "complex", (uint_t) window,
                         (uint_t) hop, (uint_t) std::lround (rate)));
    if (onset == nullptr)
        return onsets;
    aubio_onset_set_minioi_s (onset.get(), minimumGapSeconds);
    aubio_onset_set_threshold (onset.get(), threshold);
    aubio_onset_set_silence (onset.get(), onsetSilenceDb);
    std::unique_ptr<fvec_t, VectorDeleter> in (new_fvec ((uint_t) hop));
    std::unique_ptr<fvec_t, VectorDeleter> out (new_fvec (1));

    for (size_t start = 0; start < x.size(); start += (size_t) hop)
    {
        for (int i = 0; i < hop; ++i)
            in->data[i] = start + (size_t) i < x.size() ? x[start + (size_t) i] : 0.0f;
        aubio_onset_do (onset.get(), in.get(), out.get());
        if (out->data[0] != 0.0f)
        {
            const double seconds = std::max (0.0, (double) aubio_onset_get_last_s (onset.get()));
            if (onsets.empty() || seconds > onsets.back())
                onsets.push_back (seconds);
        }
    }
    return onsets;
}
} // namespace analysis
