#include "fit/FitGuard.h"

#include <gtest/gtest.h>

namespace
{
fit::FitFigures figures (double median, double p95, double loudness, int synthNotes, int pairedNotes,
                         std::vector<fit::HeldHarmonic> held = {})
{
    fit::FitFigures f;
    f.take.pitchMedianCents = median;
    f.take.pitch95Cents = p95;
    f.take.loudnessDb = loudness;
    f.take.recordingNotes = 16;
    f.take.synthNotes = synthNotes;
    f.take.pairedNotes = pairedNotes;
    f.heldHarmonics = std::move (held);
    return f;
}

// A note whose harmonics are read at the take's and the synth's levels, as the comparison gives them.
match::NoteComparison noteWith (int index, const std::vector<std::pair<double, double>>& recordingAndSynthDb)
{
    match::NoteComparison note;
    note.recordingIndex = index;
    for (size_t h = 0; h < recordingAndSynthDb.size(); ++h)
    {
        note.recordingHarmonicDb[h] = recordingAndSynthDb[h].first;
        note.synthHarmonicDb[h] = recordingAndSynthDb[h].second;
    }
    return note;
}
} // namespace

// The figures a fit must keep, each made worse in turn, and changes within the readings' own scatter.
TEST (FitGuard, NamesTheFirstFigureAFitMakesWorse)
{
    const auto before = figures (-1.0, 40.0, 3.0, 16, 16, {{0, 0, 2.0}, {1, 2, 9.0}});
    const struct
    {
        const char* what;
        fit::FitFigures after;
        const char* reasonContains; // nullptr: kept
    } cases[] = {
        {"everything the same", before, nullptr},
        {"everything better", figures (0.0, 12.0, 1.0, 16, 16, {{0, 0, 0.5}, {1, 2, 3.0}}), nullptr},
        {"within the scatter", figures (1.8, 43.5, 3.2, 16, 16, {{0, 0, 5.5}, {1, 2, 9.8}}), nullptr},
        {"the intonation moved", figures (-3.5, 40.0, 3.0, 16, 16), "pitch median"},
        {"heard a twelfth up", figures (-1.0, 1887.0, 3.0, 16, 16), "pitch 95 %"},
        {"louder where it should not be", figures (-1.0, 40.0, 3.6, 16, 16), "loudness"},
        {"a note lost", figures (-1.0, 40.0, 3.0, 15, 15), "notes sounding"},
        {"a note split in two", figures (-1.0, 40.0, 3.0, 26, 16), "notes sounding"},
        {"a held harmonic pushed away", figures (-1.0, 40.0, 3.0, 16, 16, {{0, 0, -20.0}}), "harmonic 1 of note 1"},
        {"one already off, further off", figures (-1.0, 40.0, 3.0, 16, 16, {{1, 2, 11.0}}), "harmonic 3 of note 2"},
        {"a harmonic not measured before", figures (-1.0, 40.0, 3.0, 16, 16, {{5, 1, 7.0}}), "harmonic 2 of note 6"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reason = fit::FitGuard::worse (before, c.after);
        if (c.reasonContains == nullptr)
            EXPECT_EQ (reason, std::nullopt);
        else
        {
            ASSERT_TRUE (reason.has_value());
            EXPECT_NE (reason->find (c.reasonContains), std::string::npos) << *reason;
            EXPECT_EQ (reason->find ('\n'), std::string::npos);
        }
    }
    // The tone's own rounds leave the intonation and the loudness to the settings.
    EXPECT_EQ (fit::FitGuard::worse (before, figures (-3.5, 40.0, 3.6, 16, 16), fit::FitGuard::Scope::tone), std::nullopt);
    EXPECT_NE (fit::FitGuard::worse (before, figures (-1.0, 1887.0, 3.0, 16, 16), fit::FitGuard::Scope::tone), std::nullopt);
}

// Each held harmonic is read about its note's own level, so a whole note louder or softer is no harmonic
// off; the weak ones between (more than 12 dB under the note's strongest) are not held clearly and are
// not read.
TEST (FitGuard, ReadsHeldHarmonicsAboutTheirNotesOwnLevel)
{
    match::Comparison comparison;
    // A note 10 dB louder on the synth, its fundamental 20 dB under where it belongs, and a weak second
    // harmonic far off; a note with nothing measured.
    comparison.notes.push_back (noteWith (0, {{-10.0, -20.0}, {-40.0, -10.0}, {-12.0, -2.0}, {-15.0, -5.0}, {-20.0, -10.0}}));
    comparison.notes.push_back (noteWith (1, {}));
    const auto held = fit::FitGuard::heldHarmonics (comparison);
    ASSERT_EQ (held.size(), 4u);
    const double expected[] = {-20.0, 0.0, 0.0, 0.0};
    const int harmonics[] = {0, 2, 3, 4};
    for (size_t i = 0; i < held.size(); ++i)
    {
        EXPECT_EQ (held[i].note, 0);
        EXPECT_EQ (held[i].harmonic, harmonics[i]);
        EXPECT_NEAR (held[i].offDb, expected[i], 1e-9);
    }
}
