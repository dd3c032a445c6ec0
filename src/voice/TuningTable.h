#pragma once

// The pitch each MIDI key plays at, as a fractional note number the voice takes (69 is A4 at the "a4"
// frequency): equal temperament, or a scale laid over the keys by a keyboard map. Plain arithmetic on
// values the message thread builds; the audio thread copies a table and may retune single keys in
// its copy (MIDI tuning messages). No allocation after build.

#include <array>
#include <optional>
#include <string>
#include <vector>

// A scale as its file gives it: the degrees above the unison in cents, in file order; the last one is
// the period the scale repeats at (the octave, in most scales).
struct ScaleDefinition
{
    std::string description;
    std::vector<double> degreeCents;

    bool operator== (const ScaleDefinition&) const = default;
};

// How the scale lies over the keys, as a keyboard map file gives it.
struct KeyboardMapDefinition
{
    static constexpr int unmapped = -1;

    int size = 0;        // keys in one repetition of the mapping; 0: every key the next degree
    int firstNote = 0;   // keys below and above these two do not sound
    int lastNote = 127;
    int middleNote = 60; // the key that plays the scale's unison
    int referenceNote = 69;
    double referenceHz = 440.0; // what referenceNote sounds at when "a4" is 440 Hz
    int octaveDegree = 0;       // the degree one repetition of the mapping spans; 0: the scale's period
    std::vector<int> mapping;   // a degree for each key of a repetition, or `unmapped`; may be shorter

    bool operator== (const KeyboardMapDefinition&) const = default;
};

class TuningTable
{
public:
    static constexpr int numKeys = 128;
    // The frequency of A4 that maps and MIDI tuning messages are written against. The "a4" parameter
    // scales the whole table by a4 / concertA4Hz, as it scales equal temperament.
    static constexpr double concertA4Hz = 440.0;

    // Every key at its own note number: today's sound.
    TuningTable();

    // The scale over the keys: laid out from middle C, with A4 at 440 Hz, when there is no map.
    // Nothing, with a one-line reason in `reason` when it is given, when the map asks for a degree the
    // scale cannot give (its octave degree beyond the scale).
    static std::optional<TuningTable> build (const ScaleDefinition& scale, const KeyboardMapDefinition* map,
                                             std::string* reason = nullptr);

    // Twelve equal steps of 100 cents, the octave 1200: the scale a map alone is laid over.
    static ScaleDefinition equalTemperamentScale();

    bool sounds (int key) const { return isKey (key) && mapped[(size_t) key]; }
    float pitch (int key) const { return isKey (key) ? pitches[(size_t) key] : (float) key; }

    // MIDI tuning messages: a key sounds from now on at `pitch`, a fractional note number.
    void setPitch (int key, float pitch);

    bool operator== (const TuningTable&) const = default;

    // Pitches held within this range, so the voice's arithmetic never meets an infinity; far outside
    // what the voice can sound anyway.
    static constexpr float lowestPitch = -256.0f;
    static constexpr float highestPitch = 384.0f;

private:
    static bool isKey (int key) { return key >= 0 && key < numKeys; }

    std::array<float, numKeys> pitches{};
    std::array<bool, numKeys> mapped{};
};
