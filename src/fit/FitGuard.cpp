/*
 * Measures which of a take's harmonics stand out and how far the instrument is from each, then
 * compares two sets of figures and words the first thing that got worse. The held harmonics are
 * worked out from a comparison and stored with the other figures, and the check reads two such
 * sets, the one before a step and the one after. Checks run in a fixed order and stop at the first
 * failure, so the reason names one figure even when several got worse. Nothing is kept between
 * calls.
 */
#include "fit/FitGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace fit
{
namespace
{
std::string reading (const char* format, const std::optional<double>& value)
{
    if (!value)
        return "not measured";
    char text[64];
    std::snprintf (text, sizeof (text), format, *value);
    return text;
}

std::string worseLine (const char* figure, const char* format, const std::optional<double>& before,
                       const std::optional<double>& after)
{
    return std::string (figure) + " would get worse (" + reading (format, before) + " -> " + reading (format, after) + ")";
}

// A figure that was measured and is now missing got worse; one never measured cannot.
bool largerBy (const std::optional<double>& before, const std::optional<double>& after, double slack)
{
    if (!before)
        return false;
    if (!after)
        return true;
    // Strictly more than the slack: with a slack of 2, a reading going from 10 to 12 passes and
    // 12.1 fails.
    return *after > *before + slack;
}

std::optional<double> size (const std::optional<double>& value)
{
    // The intonation is signed, so its distance from zero is what counts: -3 cents becoming +2 is
    // an improvement.
    return value ? std::optional<double> (std::abs (*value)) : std::nullopt;
}
} // namespace

double FitFigures::worstHeldHarmonicDb() const
{
    double worst = 0.0;
    for (const auto& held : heldHarmonics)
        worst = std::max (worst, std::abs (held.offDb));
    return worst;
}

std::vector<HeldHarmonic> FitGuard::heldHarmonics (const match::Comparison& comparison)
{
    std::vector<HeldHarmonic> held;
    for (const auto& note : comparison.notes)
    {
        // Lower than a real level, so the first measured harmonic replaces it. A note with none
        // measured ends with nothing clear and is skipped.
        double strongest = -1.0e9;
        for (const auto& level : note.recordingHarmonicDb)
            if (level)
                strongest = std::max (strongest, *level);
        std::vector<int> clear;
        std::vector<double> differences;
        for (int h = 0; h < analysis::numHarmonics; ++h)
        {
            const auto& r = note.recordingHarmonicDb[(size_t) h];
            const auto& s = note.synthHarmonicDb[(size_t) h];
            if (!r || !s || *r < strongest - clearlyHeldDb)
                continue;
            clear.push_back (h);
            differences.push_back (*s - *r);
        }
        if (clear.empty())
            continue;
        auto sorted = differences;
        std::nth_element (sorted.begin(), sorted.begin() + (long) sorted.size() / 2, sorted.end());
        // The upper middle value when the count is even. Differences of 2, 3 and 10 dB give a note
        // level of 3 and offsets of -1, 0 and 7; a note with a single clear harmonic reads 0.
        const double noteLevel = sorted[sorted.size() / 2];
        for (size_t i = 0; i < clear.size(); ++i)
            held.push_back ({note.recordingIndex, clear[i], differences[i] - noteLevel});
    }
    return held;
}

std::optional<std::string> FitGuard::worse (const FitFigures& before, const FitFigures& after, Scope scope)
{
    const auto& b = before.take;
    const auto& a = after.take;
    const bool everything = scope == Scope::everything;
    if (everything && largerBy (size (b.pitchMedianCents), size (a.pitchMedianCents), pitchMedianSlackCents))
        return worseLine ("the pitch median", "%+.1f cents", b.pitchMedianCents, a.pitchMedianCents);
    // The wider allowance applies: 10 cents before allows 2 more, 50 cents before allows 5.
    if (largerBy (b.pitch95Cents, a.pitch95Cents, std::max (pitch95SlackCents, pitch95SlackShare * b.pitch95Cents.value_or (0.0))))
        return worseLine ("the pitch 95 %", "%.1f cents", b.pitch95Cents, a.pitch95Cents);
    if (everything && largerBy (b.loudnessDb, a.loudnessDb, loudnessSlackDb))
        return worseLine ("the loudness error", "%.1f dB", b.loudnessDb, a.loudnessDb);
    // Notes played without a partner in the take. Going from 10 played and 9 paired to 11 played
    // and 10 paired passes, while 11 played and 9 paired fails.
    const int extraBefore = b.synthNotes - b.pairedNotes, extraAfter = a.synthNotes - a.pairedNotes;
    if (a.pairedNotes < b.pairedNotes || extraAfter > extraBefore)
    {
        char line[160];
        std::snprintf (line, sizeof (line), "the notes sounding would get worse (%d heard, %d played -> %d played, %d paired)",
                       b.recordingNotes, b.synthNotes, a.synthNotes, a.pairedNotes);
        return std::string (line);
    }
    // Keyed by note and harmonic, so both sets of figures must come from the same take for their
    // entries to meet.
    std::map<std::pair<int, int>, double> offBefore;
    for (const auto& held : before.heldHarmonics)
        offBefore[{held.note, held.harmonic}] = std::abs (held.offDb);
    for (const auto& held : after.heldHarmonics)
    {
        const double off = std::abs (held.offDb);
        if (off <= harmonicLimitDb)
            continue;
        const auto found = offBefore.find ({held.note, held.harmonic});
        // A harmonic 7.5 dB off before may reach 8.5. One that was within the limit, say 5.5, may
        // reach 6.5, and one not measured before has only the limit itself.
        if (found != offBefore.end() && off <= found->second + harmonicSlackDb)
            continue;
        char line[160];
        std::snprintf (line, sizeof (line), "harmonic %d of note %d would be %.1f dB off (%s before)", held.harmonic + 1,
                       held.note + 1, held.offDb,
                       found != offBefore.end() ? reading ("%.1f dB", found->second).c_str() : "not measured");
        return std::string (line);
    }
    return std::nullopt;
}
} // namespace fit
