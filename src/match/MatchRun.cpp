#include "match/MatchRun.h"

#include "analysis/MonoRecording.h"
#include "analysis/RecordingAnalyser.h"
#include "io/FileSetCommit.h"
#include "io/MidiFileReader.h"
#include "io/RegularFile.h"
#include "match/MatchComparison.h"
#include "match/MatchReport.h"
#include "match/PerformanceRenderer.h"
#include "match/StandardMidiFileWriter.h"
#include "engine/KeyswitchTable.h"
#include "transcription/TranscribedPhrase.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <memory>

namespace
{
constexpr int synthWavBits = 24;
// The answer's level is trimmed on its render when it stands this far from the take's, by at most the
// largest trim (the model errs by a fraction of a decibel; more is a take the model cannot read).
constexpr double levelTrimFromDb = 0.05;
constexpr double largestLevelTrimDb = 3.0;

MatchOutcome failure (std::string reason)
{
    MatchOutcome outcome;
    outcome.error = std::move (reason);
    return outcome;
}

// A refusal of the take names it, unless the reason already does.
MatchOutcome refusalOf (const juce::File& recording, const std::string& reason)
{
    std::string named = "'";
    named.append (recording.getFileName().toStdString()).append ("'");
    if (reason.find (named) != std::string::npos)
        return failure (reason);
    return failure (named.append (": ").append (reason));
}

std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// Whether files can be made in the folder (or in the folder that will hold it), tried with a real file:
// permissions alone do not tell (a read-only mount, or a root user who ignores them).
std::optional<std::string> folderRefusal (const juce::File& folder)
{
    // A default File means the request named no folder; it has to be caught before the parent
    // folder is asked for.
    if (folder == juce::File())
        return "no output folder given";
    if (folder.existsAsFile())
        return "cannot write into '" + pathOf (folder) + "': it is a file, not a folder";
    // Only the last level of the path may be absent: for "a/b" with no "b" the probe goes into
    // "a", and with no "a" either the folder is refused.
    const auto where = folder.isDirectory() ? folder : folder.getParentDirectory();
    if (!where.isDirectory())
        return "cannot write into '" + pathOf (folder) + "': no such folder";
    // The probe takes a name not yet in use, so deleting it afterwards cannot remove a file of the
    // user's.
    const auto probe = where.getNonexistentChildFile (".tolvo-match-probe", ".tmp", false);
    if (!probe.create().wasOk())
        return "cannot write into '" + pathOf (where) + "': permission denied or read-only";
    probe.deleteFile();
    return std::nullopt;
}

std::optional<std::vector<TimedMidiEvent>> readPerformance (const juce::File& file, std::string& error)
{
    const auto path = pathOf (file);
    if (const auto refusal = RegularFile::refusal (path))
    {
        error = "cannot read '" + path + "': " + *refusal;
        return std::nullopt;
    }
    if ((std::uint64_t) file.getSize() > MidiFileReader::maxFileBytes)
    {
        error = "'" + path + "' is too large for a MIDI file";
        return std::nullopt;
    }
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes))
    {
        error = "cannot read '" + path + "'";
        return std::nullopt;
    }
    auto result = MidiFileReader::read (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
    if (!result.error.empty())
    {
        error = "'" + path + "' " + result.error;
        return std::nullopt;
    }
    if (!result.hasNotes)
    {
        error = "no notes in '" + path + "'";
        return std::nullopt;
    }
    // Keyswitches choose how notes are played and never sound themselves.
    const auto sounds = [] (const TimedMidiEvent& e)
    { return e.size == 3 && (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] > 0 && e.bytes[1] > highestKeyswitchNote; };
    if (std::none_of (result.events.begin(), result.events.end(), sounds))
    {
        error = "'" + path + "' holds only keyswitches (notes " + std::to_string (highestKeyswitchNote) +
                " and below), no notes to play";
        return std::nullopt;
    }
    return std::move (result.events);
}

bool writeWav (CheckedFileWriter& file, const analysis::MonoSamples& samples, double rate)
{
    auto stream = file.createStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, 1, synthWavBits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    // A piece at a time: a long render is read back from where it waits.
    constexpr size_t piece = analysis::MonoSamples::pageSamples;
    std::vector<float> buffer (piece);
    bool written = true;
    for (size_t start = 0; written && start < samples.size(); start += piece)
    {
        const auto n = std::min (piece, samples.size() - start);
        samples.copy (start, n, buffer.data());
        const float* channels[] = {buffer.data()};
        written = writer->writeFromFloatArrays (channels, 1, (int) n);
    }
    writer.reset(); // completes the header
    return written && !file.failed();
}
} // namespace

MatchOutcome MatchRun::run (const MatchRequest& request,
                            const std::function<bool (const std::string& stage, float fraction)>& progress)
{
    const auto going = [&] (const char* stage, float fraction)
    { return !progress || progress (stage, fraction); };
    const auto stageProgress = [&] (const char* stage)
    {
        return std::function<bool (float)> ([&going, stage] (float fraction)
                                            { return going (stage, fraction); });
    };

    // Said at once, before minutes of listening.
    if (const auto refusal = folderRefusal (request.outputFolder))
        return failure (*refusal);
    // The report never takes the place of what it was made from.
    for (const auto* name : {reportPageName, reportDataName, performanceName, synthName})
        for (const auto* input : {&request.recording, &request.performanceMidi, &request.state})
            if (*input != juce::File() && request.outputFolder.getChildFile (name) == *input)
                return failure (std::string ("'")
                                    .append (pathOf (*input))
                                    .append ("' would be overwritten by the report: choose another folder"));

    // What an earlier run killed in the middle of its write left is put right before anything else.
    std::vector<juce::String> names{reportPageName, reportDataName, performanceName, synthName};
    for (const auto& extra : request.extraFiles)
        names.push_back (extra.first);
    if (request.outputFolder.isDirectory())
        FileSetCommit::recover (request.outputFolder, names);

    if (!going ("reading", 0.0f))
        return failure ("cancelled");
    std::string error;
    const analysis::ReadOptions span{request.fromSeconds, request.toSeconds, request.maxSeconds};
    const auto recording = analysis::MonoRecording::read (request.recording, span, error);
    if (!recording)
        return refusalOf (request.recording, error);

    const auto heard = analysis::RecordingAnalyser::analyse (*recording, stageProgress ("listening"));
    if (heard.refusal == "cancelled")
        return failure (heard.refusal);
    if (!heard.refusal.empty())
        return refusalOf (request.recording, heard.refusal);

    const bool transcribed = request.performanceMidi == juce::File();
    std::vector<TimedMidiEvent> events;
    // A fitted match plays the take as the fit heard it.
    const auto dynamics =
        request.fit == nullptr ? TranscribedPhrase::Dynamics::fromTone : TranscribedPhrase::Dynamics::fromLoudestLevel;
    if (transcribed)
        events = TranscribedPhrase::events (heard, dynamics);
    else if (auto read = readPerformance (request.performanceMidi, error))
        events = std::move (*read);
    else
        return failure (error);
    if (events.empty())
        return failure ("no notes to play in '" + request.recording.getFileName().toStdString() + "'");
    if (request.adjustPerformance)
        request.adjustPerformance (events);
    const float a4 = TranscribedPhrase::tuningA4 (heard);

    PerformanceRenderer::Request render;
    render.events = &events;
    render.a4Hz = a4;
    if (transcribed && dynamics == TranscribedPhrase::Dynamics::fromTone)
        render.levelDb = TranscribedPhrase::outputLevelDb (heard);
    render.state = request.state;
    render.configure = request.configure;
    render.sampleRate = recording->sampleRate;
    render.seconds = recording->durationSeconds();
    const double synthRate = PerformanceRenderer::renderRate (recording->sampleRate);
    auto synthSamples = PerformanceRenderer::renderSpilled (render, error, stageProgress ("playing"));
    if (!synthSamples)
        return failure (error);

    auto synthRecording = analysis::MonoRecording::fromSamples (std::move (*synthSamples), synthRate);
    // The render holds the performance it was played from: its pitch is checked against it.
    const auto expected = TranscribedPhrase::expectedNotes (events, a4);
    auto played = analysis::RecordingAnalyser::analyse (synthRecording, stageProgress ("listening to the synth"), expected);
    if (played.refusal == "cancelled")
        return failure ("cancelled");
    if (!played.refusal.empty())
        return failure ("the instrument's render could not be analysed: " + played.refusal);
    // The master level that plays a take blown from its tone at the take's own level comes from a model
    // of the voice's loudness; what the whole answer still stands above or below the take is the model's
    // error, not the playing, and the answer is played again with the master level taking it up (a gain
    // after the voice: the tone is untouched).
    if (transcribed && dynamics == TranscribedPhrase::Dynamics::fromTone)
        if (const auto offset = match::MatchComparison::compare (heard, played).take.levelOffsetDb;
            offset && std::abs (*offset) > levelTrimFromDb)
        {
            render.levelDb += (float) std::clamp (-*offset, -largestLevelTrimDb, largestLevelTrimDb);
            auto trimmed = PerformanceRenderer::renderSpilled (render, error, stageProgress ("playing"));
            if (!trimmed)
                return failure (error);
            synthRecording = analysis::MonoRecording::fromSamples (std::move (*trimmed), synthRate);
            played = analysis::RecordingAnalyser::analyse (synthRecording, stageProgress ("listening to the synth"), expected);
            if (played.refusal == "cancelled")
                return failure ("cancelled");
            if (!played.refusal.empty())
                return failure ("the instrument's render could not be analysed: " + played.refusal);
        }

    if (!going ("comparing", 0.0f))
        return failure ("cancelled");
    const auto comparison = match::MatchComparison::compare (heard, played);
    const match::ReportInputs inputs{{recording->samples, recording->sampleRate, heard},
                                     {synthRecording.samples, synthRate, played},
                                     comparison,
                                     request.recording.getFileName().toStdString(),
                                     request.fromSeconds,
                                     a4,
                                     transcribed,
                                     request.fit};
    const auto json = match::MatchReport::json (inputs);
    const auto page = match::MatchReport::html (inputs);
    const auto midi = StandardMidiFileWriter::write (events, a4);
    // A long take waits in a temporary file: what could not be read back from it is not a match.
    for (const auto* samples : {&recording->samples, &std::as_const (synthRecording).samples})
        if (!samples->problem().empty())
            return failure (samples->problem());
    if (!going ("writing", 0.0f))
        return failure ("cancelled");

    // Every file is written complete beside its target first; only then do they all take their names
    // together, so a failure or a cancel leaves whatever was there before.
    const auto& folder = request.outputFolder;
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return failure ("cannot create the folder '" + pathOf (folder) + "'");
    const auto target = [&] (const char* name) { return folder.getChildFile (name); };

    FileSetCommit files (folder);
    CheckedFileWriter* wavFile = nullptr;
    // Between two files a cancel still leaves the folder as it was.
    const auto stopped = [&] (bool written, float fraction)
    { return !written || !going ("writing", fraction); };
    const auto stopReason = [&]
    {
        if (wavFile != nullptr && wavFile->failed())
            return wavFile->problemText();
        return files.problemText().empty() ? std::string ("cancelled") : files.problemText();
    };
    if (stopped (files.add (performanceName, midi.data(), midi.size()), 0.2f))
        return failure (stopReason());
    wavFile = files.add (synthName);
    if (stopped (wavFile != nullptr && writeWav (*wavFile, synthRecording.samples, synthRate), 0.4f))
        return failure (stopReason());
    for (const auto& extra : request.extraFiles)
        if (stopped (files.add (extra.first, extra.second), 0.6f))
            return failure (stopReason());
    if (stopped (files.add (reportDataName, json), 0.8f) || stopped (files.add (reportPageName, page), 0.9f))
        return failure (stopReason());
    if (!files.commit())
        return failure (files.problemText());

    MatchOutcome outcome;
    outcome.summary = match::MatchReport::summary (inputs);
    outcome.reportPage = target (reportPageName);
    outcome.committed = true;
    going ("writing", 1.0f);
    return outcome;
}
