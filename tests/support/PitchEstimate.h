#pragma once

// A pitch measured from the signal, for tests that check a note's frequency: the strongest period
// between 100 and 1000 Hz by autocorrelation, refined between lags by a parabola.

#include <algorithm>
#include <vector>

inline double autocorrelationPitch (const float* samples, int count, double rate)
{
    const int shortest = (int) (rate / 1000.0), longest = (int) (rate / 100.0);
    const int length = count - longest - 1; // every product below stays inside the samples
    std::vector<double> correlation ((size_t) longest + 2, 0.0);
    for (int lag = shortest - 1; lag <= longest + 1; ++lag)
        for (int i = 0; i < length; ++i)
            correlation[(size_t) lag] += (double) samples[i] * samples[i + lag];
    // The first lag that comes close to the strongest: its multiples correlate almost as well.
    double strongest = 0.0;
    for (int lag = shortest; lag <= longest; ++lag)
        strongest = std::max (strongest, correlation[(size_t) lag]);
    int best = shortest;
    while (best < longest && !(correlation[(size_t) best] >= 0.9 * strongest &&
                               correlation[(size_t) best] >= correlation[(size_t) best - 1] &&
                               correlation[(size_t) best] >= correlation[(size_t) best + 1]))
        ++best;
    const double before = correlation[(size_t) best - 1], at = correlation[(size_t) best],
                 after = correlation[(size_t) best + 1];
    return rate / (best + 0.5 * (before - after) / (before - 2.0 * at + after));
}
