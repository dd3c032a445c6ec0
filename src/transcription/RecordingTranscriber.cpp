/*
 * Chains reading, analysis and conversion to MIDI events, stopping at the first stage that refuses
 * the recording.
 */
#include "transcription/RecordingTranscriber.h"

#include "analysis/MonoRecording.h"
#include "analysis/RecordingAnalyser.h"
#include "transcription/TranscribedPhrase.h"

DemoAnswer::Transcription RecordingTranscriber::listen (const juce::File& recording,
                                                        const std::function<bool (float)>& keepGoing)
{
    DemoAnswer::Transcription transcription;
    // On failure the reader leaves its reason in transcription.refusal, which is returned as it
    // stands.
    const auto take = analysis::MonoRecording::read (recording, analysis::ReadOptions{}, transcription.refusal);
    if (!take.has_value())
        return transcription;

    const auto heard = analysis::RecordingAnalyser::analyse (*take, keepGoing);
    // Copied before the check, so a refused analysis reaches the caller with its reason.
    transcription.refusal = heard.refusal;
    if (!heard.refusal.empty())
        return transcription;
    transcription.events = TranscribedPhrase::events (heard);
    transcription.tuningA4Hz = TranscribedPhrase::tuningA4 (heard);
    return transcription;
}

