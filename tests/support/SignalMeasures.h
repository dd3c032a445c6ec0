#pragma once

// Measurements taken from rendered audio, independent of the voice's code: RMS, pitch by
// autocorrelation, and a windowed power spectrum.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace SignalMeasures
{
inline double rms (const float* x, std::size_t n)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return n > 0 ? std::sqrt (sum / (double) n) : 0.0;
}

inline double rms (const std::vector<float>& x, std::size_t start, std::size_t n)
{
    return rms (x.data() + start, n);
}

// Fundamental frequency of x[start, start + n) from the highest normalised autocorrelation peak with a
// period between sampleRate / maxHz and sampleRate / minHz, refined by a parabola through the peak.
inline double pitchHz (const std::vector<float>& x, std::size_t start, std::size_t n, double sampleRate,
                       double minHz, double maxHz)
{
    const auto minLag = (std::size_t) std::floor (sampleRate / maxHz);
    const auto maxLag = (std::size_t) std::ceil (sampleRate / minHz) + 1;
    const std::size_t span = n - maxLag - 1;
    const float* s = x.data() + start;

    auto correlation = [&] (std::size_t lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = 0; i < span; ++i)
        {
            xy += (double) s[i] * s[i + lag];
            xx += (double) s[i] * s[i];
            yy += (double) s[i + lag] * s[i + lag];
        }
        return xy / std::sqrt (xx * yy + 1e-300);
    };

    std::vector<double> r (maxLag + 2, 0.0);
    for (std::size_t lag = minLag - 1; lag <= maxLag + 1; ++lag)
        r[lag] = correlation (lag);

    std::size_t best = minLag;
    for (std::size_t lag = minLag; lag <= maxLag; ++lag)
        if (r[lag] > r[best])
            best = lag;

    const double a = r[best - 1], b = r[best], c = r[best + 1];
    const double denom = a - 2.0 * b + c;
    const double offset = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
    return sampleRate / ((double) best + offset);
}

inline double cents (double hz, double referenceHz)
{
    return 1200.0 * std::log2 (hz / referenceHz);
}

// Modified Bessel function of the first kind, order 0, by its power series.
inline double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200 && term > 1e-17 * sum; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Power spectrum (bins 0..n/2) of x[start, start + n) under a Kaiser window (beta 20, side lobes far below
// -140 dB, so a faint harmonic is not hidden under the leakage of a loud one); n a power of 2.
inline std::vector<double> powerSpectrum (const std::vector<float>& x, std::size_t start, std::size_t n)
{
    const double twoPi = 6.283185307179586;
    const double beta = 20.0;
    std::vector<std::complex<double>> a (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double r = 2.0 * (double) i / (double) (n - 1) - 1.0;
        const double w = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
        a[i] = w * (double) x[start + i];
    }

    for (std::size_t i = 1, j = 0; i < n; ++i) // bit reversal
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }

    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const auto step = std::polar (1.0, -twoPi / (double) len);
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }

    std::vector<double> power (n / 2 + 1);
    for (std::size_t i = 0; i <= n / 2; ++i)
        power[i] = std::norm (a[i]);
    return power;
}
} // namespace SignalMeasures
