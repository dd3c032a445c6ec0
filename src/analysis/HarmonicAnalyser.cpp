/*
 * Measures how strong each harmonic of a recorded note is and how much noise lies between the
 * harmonics. The main pass picks an FFT length from each note's pitch and reads the pitch frames
 * whose whole window fits inside the settled note. The brief pass needs that pass's frames first,
 * as it reads one frame from each untrilled note that got none. Both measure through analyseFrame,
 * which transforms the same samples twice, once per window. The noise test needs only a finished
 * frame and the sample rate, and rebuilds the powers from the stored decibels.
 */
#include "analysis/HarmonicAnalyser.h"

#include "voice/ReedBoreVoiceTables.h"

#include "analysis/AubioHandles.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>

namespace analysis
{
namespace
{
constexpr double searchShareOfF0 = 0.25; // a harmonic is looked for within a quarter of f0 of k * f0
constexpr double bandEdgeRatio = 1.122462048309373; // 2^(1/6): half a third-octave
constexpr int noiseClearanceBins = 5;               // beyond the Blackman-Harris main lobe of any harmonic
constexpr int progressEveryFrames = 200;

// One FFT length with its two windows: Hann for the harmonics' peaks, four-term Blackman-Harris for
// the noise between them, whose side lobes (-92 dB) keep the harmonics out of the noise bins.
struct Transform
{
    // Dividing the phase by size rather than size - 1 makes both windows periodic, so hannSum
    // comes to half the length, 512 for 1024 samples. The two sums turn raw FFT magnitudes into
    // amplitudes and powers in analyseFrame.
    explicit Transform (int length)
        : size (length), fft (new_aubio_fft ((uint_t) length)), input (new_fvec ((uint_t) length)),
          spectrum (new_cvec ((uint_t) length)), hann ((size_t) length), blackmanHarris ((size_t) length)
    {
        for (int i = 0; i < size; ++i)
        {
            const double phase = 2.0 * std::numbers::pi * i / size;
            hann[(size_t) i] = (float) (0.5 - 0.5 * std::cos (phase));
            blackmanHarris[(size_t) i] =
                (float) (0.35875 - 0.48829 * std::cos (phase) + 0.14128 * std::cos (2.0 * phase) -
                         0.01168 * std::cos (3.0 * phase));
            hannSum += hann[(size_t) i];
            blackmanHarrisSquares += (double) blackmanHarris[(size_t) i] * blackmanHarris[(size_t) i];
        }
    }

    // Magnitudes of bins 0..size/2 of the windowed samples starting at `start` (zeros outside).
    std::vector<float> magnitudes (const MonoSamples& x, long long start,
                                   const std::vector<float>& window)
    {
        for (int i = 0; i < size; ++i)
        {
            // The start may be negative, or the window may run past the last sample, for a frame
            // near either end of the recording. The index is therefore signed and checked before
            // the read.
            const auto index = start + i;
            const float sample = index >= 0 && index < (long long) x.size() ? x[(size_t) index] : 0.0f;
            input->data[i] = sample * window[(size_t) i];
        }
        aubio_fft_do (fft.get(), input.get(), spectrum.get());
        // The result is copied out because the next call overwrites the spectrum, and analyseFrame
        // still holds the Hann magnitudes when it asks for the Blackman-Harris ones.
        return std::vector<float> (spectrum->norm, spectrum->norm + size / 2 + 1);
    }

    int size;
    AubioFft fft;
    // Input and spectrum are scratch space rewritten by each call to magnitudes, so one Transform
    // cannot serve two threads at once.
    AubioVector input;
    AubioSpectrum spectrum;
    std::vector<float> hann, blackmanHarris;
    double hannSum = 0.0, blackmanHarrisSquares = 0.0;
};

// Amplitude 1 reads 0 dB and 0.5 about -6 dB. Zero and anything fainter than -120 dB read -120,
// which keeps the logarithm from giving minus infinity.
float decibels (double amplitude)
{
    return amplitude > 0.0 ? (float) std::max (-120.0, 20.0 * std::log10 (amplitude)) : -120.0f;
}

// Harmonic k + 1's amplitude and frequency: the largest local peak within a quarter of f0 of its
// place, refined by a parabola through the log magnitudes. Amplitude 0 when there is no peak.
std::pair<double, double> harmonicPeak (const std::vector<float>& magnitude, double binHz, double f0, int k,
                                        double amplitudeScale)
{
    const double centre = (k + 1) * f0;
    // The limits leave one bin on either side, because the peak test and the parabola read both
    // neighbours. With f0 at 200 Hz, bins of 10 Hz and k = 1, the search covers 350 to 450 Hz,
    // bins 35 to 45.
    const int lo = std::max (1, (int) std::ceil ((centre - searchShareOfF0 * f0) / binHz));
    const int hi =
        std::min ((int) magnitude.size() - 2, (int) std::floor ((centre + searchShareOfF0 * f0) / binHz));
    int best = -1;
    // A peak must rise strictly from the left but may equal its right neighbour, so two equal top
    // bins count once, at the lower one. Digital silence has no peak at all.
    for (int b = lo; b <= hi; ++b)
        if (magnitude[(size_t) b] > magnitude[(size_t) b - 1] &&
            magnitude[(size_t) b] >= magnitude[(size_t) b + 1] &&
            (best < 0 || magnitude[(size_t) b] > magnitude[(size_t) best]))
            best = b;
    if (best < 0)
        return {0.0, centre};

    // Keeps the logarithm finite where a neighbouring bin is exactly zero.
    const double tiny = 1e-30;
    const double a = std::log (magnitude[(size_t) best - 1] + tiny);
    const double b = std::log (magnitude[(size_t) best] + tiny);
    const double c = std::log (magnitude[(size_t) best + 1] + tiny);
    // For log magnitudes -1, 0 and -0.5 the curvature is -1.5 and the shift 1/6 of a bin towards
    // the louder neighbour, and the peak rises by about 2 %. A flat top, with no negative
    // curvature, keeps the bin's own place.
    const double curvature = a - 2.0 * b + c;
    const double shift = curvature < 0.0 ? std::clamp (0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
    const double peak = std::exp (b - 0.25 * (a - c) * shift);
    return {peak * amplitudeScale, (best + shift) * binHz};
}

HarmonicFrame analyseFrame (Transform& transform, const MonoRecording& recording, double centreSeconds,
                            float f0)
{
    HarmonicFrame frame;
    frame.f0Hz = f0;
    const double rate = recording.sampleRate;
    const double binHz = rate / transform.size;
    const double nyquistLimit = HarmonicAnalyser::nyquistShare * rate;
    // Puts the requested time in the middle of the window; the result is negative for a centre
    // less than half a window into the recording.
    const auto start = (long long) std::lround (centreSeconds * rate) - transform.size / 2;

    // A sine of amplitude A peaks at A * sum(window) / 2.
    const auto hann = transform.magnitudes (recording.samples, start, transform.hann);
    const double amplitudeScale = 2.0 / transform.hannSum;
    double harmonicPower = 0.0, weightedHz = 0.0, amplitudeSum = 0.0;
    std::array<double, numHarmonics> harmonicHz{};
    for (int k = 0; k < numHarmonics; ++k)
    {
        harmonicHz[(size_t) k] = (k + 1) * (double) f0;
        frame.harmonicDb[(size_t) k] = HarmonicAnalyser::absentDb;
        // Harmonics above the limit stay absent and add nothing to the power or the centroid.
        if ((k + 1) * (double) f0 > nyquistLimit)
            continue;
        const auto [amplitude, hz] = harmonicPeak (hann, binHz, f0, k, amplitudeScale);
        if (amplitude <= 0.0)
            continue;
        harmonicHz[(size_t) k] = hz;
        frame.harmonicDb[(size_t) k] = decibels (amplitude);
        // A sine of amplitude A has power A squared over 2. The sum is the reference for the noise
        // bands below, and clearOfNoise rebuilds it in the same way.
        harmonicPower += amplitude * amplitude / 2.0;
        weightedHz += hz * amplitude;
        amplitudeSum += amplitude;
    }
    frame.centroidHz = amplitudeSum > 0.0 ? (float) (weightedHz / amplitudeSum) : 0.0f;

    // Noise: the mean power of the bins clear of every harmonic, over the whole band. A bin's one-sided
    // power is 2 |X|^2 / (N * sum(w^2)), so white noise of variance s^2 sums to s^2 over all bins.
    const auto blackmanHarris = transform.magnitudes (recording.samples, start, transform.blackmanHarris);
    const double binPowerScale = 2.0 / (transform.size * transform.blackmanHarrisSquares);
    for (int band = 0; band < numNoiseBands; ++band)
    {
        frame.noiseDb[(size_t) band] = HarmonicAnalyser::absentDb;
        const double centre = ReedBoreVoiceTables::noiseBandHz[(size_t) band];
        const double low = centre / bandEdgeRatio, high = centre * bandEdgeRatio;
        // The noise is stored relative to the harmonic power, so without a harmonic there is
        // nothing to divide by and the band stays absent.
        if (high > nyquistLimit || harmonicPower <= 0.0)
            continue;
        const int firstBin = (int) std::ceil (low / binHz);
        const int lastBin = (int) std::floor (high / binHz);
        double power = 0.0;
        int clearBins = 0;
        for (int b = std::max (1, firstBin); b <= lastBin && b < (int) blackmanHarris.size(); ++b)
        {
            // With f0 at 200 Hz and bins of 10 Hz, the second harmonic sits at bin 40, so bins 35
            // to 45 are left out and 46 to 54 count as noise. Bins nearest to zero rather than to
            // the first harmonic are kept.
            const double nearestHarmonic = std::round (b * binHz / f0);
            const int clearance = (int) std::abs (std::lround (b - nearestHarmonic * f0 / binHz));
            if (nearestHarmonic >= 1.0 && clearance <= noiseClearanceBins)
                continue;
            power += (double) blackmanHarris[(size_t) b] * blackmanHarris[(size_t) b] * binPowerScale;
            ++clearBins;
        }
        // When harmonics stand so close that no bin is clear, the band is left absent rather than
        // reported as silent.
        if (clearBins == 0)
            continue;
        // Scales the mean of the clear bins up to the whole band, as if the noise ran on evenly
        // under the harmonics: 9 clear bins of 20 stand for all 20.
        const double bandPower = power / clearBins * std::max (1, lastBin - firstBin + 1);
        frame.noiseDb[(size_t) band] =
            (float) std::max (-120.0, 10.0 * std::log10 (bandPower / harmonicPower + 1e-30));
    }
    return frame;
}
double powerOf (float db)
{
    return std::pow (10.0, (double) db / 10.0);
}
} // namespace

// Turns the nearest band's noise into the share that falls under one harmonic's peak, and asks
// whether the harmonic's power exceeds it by clearDb. Absent harmonics are never clear.
std::array<bool, numHarmonics> HarmonicAnalyser::clearOfNoise (const HarmonicFrame& frame, double sampleRate,
                                                               double clearDb)
{
    // A band's reading is its noise power relative to the frame's harmonic power; a harmonic's peak
    // gathers the noise of 1.5 bins of the Hann window.
    constexpr double hannBandwidthBins = 1.5;
    const double bandEdge = std::pow (2.0, 1.0 / 6.0);
    const double clearRatio = std::pow (10.0, clearDb / 10.0);
    double framePower = 0.0;
    for (const float db : frame.harmonicDb)
        if (db > absentDb)
            framePower += powerOf (db) / 2.0;
    const double binHz =
        frame.f0Hz > 0.0f && sampleRate > 0.0
            ? sampleRate / windowSamples (sampleRate, frame.f0Hz)
            : 0.0;

    std::array<bool, numHarmonics> clear{};
    for (int h = 0; h < numHarmonics; ++h)
    {
        if (frame.harmonicDb[(size_t) h] <= absentDb)
            continue;
        const double hz = (h + 1) * (double) frame.f0Hz;
        // Takes the nearest band that has a reading, by distance in pitch rather than in hertz.
        int band = -1;
        for (int b = 0; b < numNoiseBands; ++b)
            if (frame.noiseDb[(size_t) b] > absentDb &&
                (band < 0 || std::abs (std::log (hz / ReedBoreVoiceTables::noiseBandHz[(size_t) b])) <
                                 std::abs (std::log (hz / ReedBoreVoiceTables::noiseBandHz[(size_t) band]))))
                band = b;
        // With no noise reading to compare against, a harmonic that is present counts as clear.
        if (band < 0 || binHz <= 0.0)
        {
            clear[(size_t) h] = true;
            continue;
        }
        const double centre = ReedBoreVoiceTables::noiseBandHz[(size_t) band];
        const double bandPower = powerOf (frame.noiseDb[(size_t) band]) * framePower;
        // Band power over band width gives the noise per hertz. A band centred on 1000 Hz is about
        // 232 Hz wide, so with bins of 10 Hz the peak gathers 15 Hz of it, about 6.5 % of the
        // band's power.
        const double noise = bandPower / (centre * (bandEdge - 1.0 / bandEdge)) * hannBandwidthBins * binHz;
        clear[(size_t) h] = powerOf (frame.harmonicDb[(size_t) h]) / 2.0 >= clearRatio * noise;
    }
    return clear;
}

// The window must last both a minimum time and a minimum number of periods, so low notes get
// longer ones. The length is rounded up to a power of two: a need of 3000 samples gives 4096.
// Without a pitch only the minimum time applies.
int HarmonicAnalyser::windowSamples (double sampleRate, float f0Hz)
{
    const double needed =
        std::max (shortestWindowSeconds * sampleRate, f0Hz > 0.0f ? fewestPeriods * sampleRate / f0Hz : 0.0);
    int size = 256;
    while (size < needed)
        size *= 2;
    return size;
}

std::vector<HarmonicFrame> HarmonicAnalyser::analyse (const MonoRecording& recording,
                                                      const std::vector<PitchFrame>& pitch,
                                                      const std::vector<AnalysedNote>& notes,
                                                      const std::function<bool (float)>& progress)
{
    std::vector<HarmonicFrame> frames;
    const double rate = recording.sampleRate;
    if (rate <= 0.0)
        return frames;
    // Keyed by FFT length, so notes that need the same length share one plan and its windows for
    // the length of this call.
    std::map<int, std::unique_ptr<Transform>> transforms;

    int sinceProgress = 0;
    for (size_t n = 0; n < notes.size(); ++n)
    {
        const auto& note = notes[n];
        if (note.trillSemitones != 0)
            continue;
        const float noteHz = (float) (440.0 * std::pow (2.0, (note.midiNote - 69) / 12.0));
        const int size = windowSamples (rate, noteHz);
        auto& transform = transforms[size];
        if (transform == nullptr)
            transform = std::make_unique<Transform> (size);
        const double halfWindow = size / rate / 2.0;

        // The centre is kept half a window inside both ends, so no frame takes in the attack or
        // the release. If last falls before first, the note gets no frame here and is left to
        // analyseBriefNotes.
        const double first = note.startSeconds + settleSeconds + halfWindow;
        const double last = note.releaseSeconds - halfWindow;
        // Turning a time into an index relies on the pitch frames standing hopSeconds apart,
        // starting from zero.
        for (auto i = (size_t) std::max (0.0, std::ceil (first / hopSeconds));
             i < pitch.size() && pitch[i].seconds <= last; ++i)
        {
            // The limit is 1.5 semitones either way: for a note at 440 Hz, 470 Hz is kept (1.1)
            // and 490 Hz dropped (1.9). Unpitched frames are dropped before the logarithm sees
            // them.
            const float f0 = pitch[i].f0Hz;
            // A frame the tracker heard an octave away belongs to no steady tone of this note.
            if (f0 <= 0.0f || std::abs (12.0f * std::log2 (f0 / noteHz)) > 1.5f)
                continue;
            auto frame = analyseFrame (*transform, recording, pitch[i].seconds, f0);
            frame.seconds = pitch[i].seconds;
            frame.noteIndex = (int) n;
            frame.levelDb = pitch[i].levelDb;
            frames.push_back (frame);

            // Progress counts notes, not frames, so a long note may report the same share several
            // times. A false answer stops the work and returns the frames read so far.
            if (progress && ++sinceProgress >= progressEveryFrames)
            {
                sinceProgress = 0;
                if (!progress ((float) n / (float) notes.size()))
                    return frames;
            }
        }
    }
    return frames;
}

std::vector<HarmonicFrame> HarmonicAnalyser::analyseBriefNotes (const MonoRecording& recording,
                                                               const std::vector<PitchFrame>& pitch,
                                                               const std::vector<AnalysedNote>& notes,
                                                               const std::vector<HarmonicFrame>& frames)
{
    std::vector<HarmonicFrame> brief;
    const double rate = recording.sampleRate;
    if (rate <= 0.0 || pitch.empty())
        return brief;
    // Marks the notes that already have a frame, so that no note is read by both passes.
    std::vector<bool> read (notes.size(), false);
    for (const auto& frame : frames)
        if (frame.noteIndex >= 0 && (size_t) frame.noteIndex < read.size())
            read[(size_t) frame.noteIndex] = true;
    std::map<int, std::unique_ptr<Transform>> transforms;
    for (size_t n = 0; n < notes.size(); ++n)
    {
        const auto& note = notes[n];
        if (read[n] || note.trillSemitones != 0)
            continue;
        const float noteHz = (float) (440.0 * std::pow (2.0, (note.midiNote - 69) / 12.0));
        const double from = note.startSeconds + settleSeconds, to = note.releaseSeconds;
        int size = windowSamples (rate, noteHz);
        const double fewest = fewestPeriods * rate / noteHz;
        // Halves the window until it fits the note, but never below the fewest periods. At 48 kHz
        // a span of 0.05 s holds 2400 samples, so 4096 shrinks to 2048 if the periods need no more
        // than that.
        while (size > 256 && size / 2 >= fewest && size > (to - from) * rate)
            size /= 2;
        // A note still shorter than its smallest usable window gets no frame; this also catches a
        // note that ends before it has settled.
        if (size > (to - from) * rate || size < fewest)
            continue;
        // The pitch frame nearest the middle gives the frame its f0 and level.
        const double centre = 0.5 * (from + to);
        // The clamp keeps the index inside the pitch track, which the check at the top has shown
        // is not empty.
        const auto i = (size_t) std::clamp ((long long) std::lround (centre / hopSeconds), 0LL,
                                            (long long) pitch.size() - 1);
        const float f0 = pitch[i].f0Hz;
        if (f0 <= 0.0f || std::abs (12.0f * std::log2 (f0 / noteHz)) > 1.5f)
            continue;
        auto& transform = transforms[size];
        if (transform == nullptr)
            transform = std::make_unique<Transform> (size);
        auto frame = analyseFrame (*transform, recording, centre, f0);
        // The time is the window's own centre, which can differ slightly from that of the pitch
        // frame lending its f0 and level.
        frame.seconds = centre;
        frame.noteIndex = (int) n;
        frame.levelDb = pitch[i].levelDb;
        brief.push_back (frame);
    }
    return brief;
}
} // namespace analysis
