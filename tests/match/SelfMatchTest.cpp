// The match listening to the instrument's own renders, where what was played is known exactly: every
// note heard where its key went down, joined to the last or struck as it was played, and no note more;
// the take's tuning; and the answer's pitch, frame by frame against the take's.

#include "SelfMatchPhrases.h"
#include "TestFolder.h"
#include "analysis/RecordingAnalyser.h"
#include "match/MatchRun.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double onsetToleranceSeconds = 0.015;
constexpr double tuningToleranceCents = 2.0;
// The answer plays the notes heard at the pitch heard: what strays beyond the voice's own wander and the
// slightly different moment a glide or a scoop begins is a note heard wrong.
constexpr double pitch95ToleranceCents = 15.0;

std::string joined (const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}
} // namespace

TEST (SelfMatchTest, EveryPhraseIsHeardAsItWasPlayed)
{
    const auto folder = uniqueTemporaryPath ("tolvo-self-match");
    ASSERT_TRUE (folder.createDirectory());
    for (const auto& phrase : selfmatch::phrases())
    {
        SCOPED_TRACE (phrase.name);
        const auto samples = phrase.render();
        ASSERT_FALSE (samples.empty());
        const auto analysis =
            analysis::RecordingAnalyser::analyse (analysis::MonoRecording::fromSamples (samples, phrase.sampleRate));
        ASSERT_EQ (analysis.refusal, "");
        const auto heard = selfmatch::compareWithPlayed (phrase, analysis, onsetToleranceSeconds);

        const auto take = folder.getChildFile ("take.wav");
        ASSERT_TRUE (selfmatch::writeTake (take, samples, phrase.sampleRate));
        MatchRequest request;
        request.recording = take;
        request.outputFolder = folder.getChildFile ("report");
        const auto outcome = MatchRun::run (request);
        ASSERT_EQ (outcome.error, "");
        const auto report = juce::JSON::parse (request.outputFolder.getChildFile (MatchRun::reportDataName));
        const double pitch95 = report["take"]["pitch95Cents"];

        std::printf ("| %s | %d/%d (+%d) | %+.1f cents | %.1f cents |\n", phrase.name.c_str(), heard.found,
                     (int) phrase.notes.size(), heard.extra, heard.a4ErrorCents, pitch95);
        EXPECT_EQ (heard.found, (int) phrase.notes.size()) << joined (heard.differences);
        EXPECT_EQ (heard.extra, 0) << joined (heard.differences);
        EXPECT_EQ (heard.wrongJoins, 0) << joined (heard.differences);
        EXPECT_LE (pitch95, pitch95ToleranceCents);
        EXPECT_LT (std::abs (heard.a4ErrorCents), tuningToleranceCents);
    }
    folder.deleteRecursively();
}
