#pragma once

// What listening to one monophonic take finds: the pitch every 10 ms, the notes a player would write
// down (with legato, trills and the take's tuning), each note's loudness, vibrato and attack, and the
// harmonic and breath-noise levels of every stable frame. Plain data, shared by the transcription, the
// comparison and the report; filled once by the analyser and read on any thread afterwards.

#include <array>
#include <string>
#include <vector>

namespace analysis
{
inline constexpr int numHarmonics = 24;    // the partials the voice sums
inline constexpr int numNoiseBands = 17;   // the voice's third-octave breath-noise bands
inline constexpr double hopSeconds = 0.01; // one analysis frame every 10 ms

// One 10 ms step of the pitch track. `f0Hz` is 0 where the tracker hears no pitch.
struct PitchFrame
{
    double seconds = 0.0; // centre of the frame, from the start of the analysed span
    float f0Hz = 0.0f;
    float confidence = 0.0f; // 0..1, the tracker's own measure
    float levelDb = -120.0f; // RMS of the frame in dBFS
};

// One note as a player would write it down.
struct AnalysedNote
{
    int midiNote = 60; // nearest note at the take's tuning (69 = A4)
    double startSeconds = 0.0;
    double endSeconds = 0.0;       // where its sound is gone
    double releaseSeconds = 0.0;   // where its level starts to fall for good: the player lets go
    int velocity = 100;            // 1..127, from the attack's level
    bool legato = false;           // joined to the previous note without a gap (a change of pitch only)
    int trillSemitones = 0;        // 0: no trill; else the upper note of the alternation, in semitones
    float trillRateHz = 0.0f;      // alternations (up and back) per second while trilled
    float centsOffset = 0.0f;      // median deviation from the note at the take's tuning
    std::vector<float> loudnessDb; // RMS in dBFS every hopSeconds from startSeconds
    bool hasVibrato = false;
    float vibratoRateHz = 0.0f;
    float vibratoDepthCents = 0.0f; // half the peak-to-peak swing
    float attackSeconds = 0.0f;     // 10 % to 90 % of the note's level
    // How far flat the note's pitch started, where it rose along a scoop too long for it to settle
    // (cents; 0 where it settled, or started at its pitch).
    float scoopCents = 0.0f;
};

// The spectrum of one frame on a stable note.
struct HarmonicFrame
{
    double seconds = 0.0;
    int noteIndex = -1; // into RecordingAnalysis::notes
    float f0Hz = 0.0f;
    float levelDb = -120.0f; // RMS of the frame in dBFS
    // Amplitude of harmonic k + 1 in dBFS (a sine of amplitude 1 reads 0 dB); -120 above the Nyquist
    // limit or where nothing was found.
    std::array<float, numHarmonics> harmonicDb{};
    // Noise power between the harmonics in each of the voice's noise bands, in dB relative to the
    // frame's harmonic power (the terms the voice's noise tables are written in); -120 above the Nyquist
    // limit or where no bin of the band lies clear of the harmonics (a low band under a low note).
    std::array<float, numNoiseBands> noiseDb{};
    float centroidHz = 0.0f; // amplitude-weighted mean frequency of the harmonics
};

// A note the take is known to hold, where the performance behind it is known (a render of a MIDI
// performance): the pitch heard over it is checked against the note's harmonics.
struct ExpectedNote
{
    double startSeconds = 0.0; // its key goes down
    double endSeconds = 0.0;   // its key goes up
    float f0Hz = 0.0f;
};

struct RecordingAnalysis
{
    double sampleRate = 0.0;
    double durationSeconds = 0.0;
    double a4Hz = 440.0; // the take's tuning: the median offset of its stable notes
    std::vector<PitchFrame> pitch;
    std::vector<double> onsets; // seconds
    std::vector<AnalysedNote> notes;
    std::vector<HarmonicFrame> frames;
    // One frame for each untrilled note too brief for the 10 ms frames above, read with the shortest
    // window that fits between its attack and its release; only how hard a note was blown is read here.
    std::vector<HarmonicFrame> briefNoteFrames;
    std::string refusal; // empty when the take could be analysed; else a one-line reason
};
} // namespace analysis
