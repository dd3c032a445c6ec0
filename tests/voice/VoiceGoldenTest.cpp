// Golden renders of the reference voice: every output bit and the voice's state after every event of
// scripted performances, folded into one 64-bit hash per scenario. The voice's arithmetic is exact by
// construction (no fast-math, no contraction), so any restructuring of the control frame or the audio
// loop must leave these hashes unchanged. The hashes belong to x86-64 with glibc's libm (Debian 12).
// Another maths library rounds a few transcendental results differently, so there each scenario is
// held to its committed levels instead: the RMS of the opening held note and of each half of the
// random performance, within 0.01 dB.
//
// To print fresh values after an intended change of the sound, run
//     TOLVO_PRINT_VOICE_GOLDEN=1 ./voice_tests --gtest_filter='VoiceGolden*'
// and paste the printed lines into the table below; review why the sound changed before committing.
#include "ReferenceVoice.h"

#include "ScriptRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <type_traits>
#include <vector>

namespace
{
// FNV-1a over the bytes fed to it; values are fed field by field so struct padding never counts.
class BitHash
{
public:
    template <typename T> void add (const T& value)
    {
        static_assert (std::is_arithmetic_v<T>);
        unsigned char bytes[sizeof (T)];
        std::memcpy (bytes, &value, sizeof (T));
        for (unsigned char b : bytes)
            hash = (hash ^ b) * 0x100000001b3ull;
    }

    void add (bool value) { add ((std::uint8_t) (value ? 1 : 0)); }

    template <typename T, std::size_t N> void add (const std::array<T, N>& values)
    {
        for (const auto& v : values)
            add (v);
    }

    void add (const ReferenceVoice::NoiseBand& b)
    {
        for (float v : {b.b0, b.b2, b.a1, b.a2, b.s1, b.s2})
            add (v);
    }

    void add (const ReferenceVoice::State& s)
    {
        add (s.gate);
        for (float v :
             {s.targetNote,     s.currentNote,      s.velocity,      s.envelope,      s.attackProgress,
              s.releaseStep,    s.legatoGain,       s.attackBurst,   s.breathLevel,   s.onsetClock,
              s.scoopClock,     s.scoopOffsetCents, s.vibPhase,      s.vibClock,      s.vibRateWander,
              s.vibDepthWander, s.noteVibTarget,    s.noteVibFactor, s.vibFade,       s.vibratoSmoothed,
              s.ampModGain,     s.frequencyHz,      s.trillClock,    s.trillPosition, s.trillEnergy})
            add (v);
        add (s.oscPhase);
        add (s.partialAmp);
        add (s.partialAmpStep);
        add (s.partialCos);
        add (s.partialSin);
        add (s.slowJitter);
        add (s.fastJitter);
        add (s.levelJitter);
        add (s.pitchJitter);
        for (const auto& band : s.noiseBands)
            add (band);
        add (s.bandGain);
        add (s.bandGainStep);
        add (s.snapNext);
        add (s.rngState);
        add (s.sampleRate);
        add (s.frameCounter);
        const auto& f = s.lastFrame;
        for (float v : {f.levelDb, f.dynamics, f.voiceAmplitude, f.registerPosition, f.vibratoCents,
                        f.trillDrive, f.onsetBrightness})
            add (v);
        add (f.harmonicCount);
    }

    std::uint64_t value() const { return hash; }

private:
    std::uint64_t hash = 0xcbf29ce484222325ull;
};

using Script = ScriptRandom;

// Articulations the player switches between: the defaults and the processor's types, trills, and
// values at and beyond the clamps and minimum times.
ArticulationSettings articulation (int which, Script& script)
{
    ArticulationSettings s;
    switch (which)
    {
        case 0:
            break;
        case 1: // soft attack with an onset noise burst
            s.attackMs = 120.0f;
            s.attackCurve = 0.0f;
            s.scoopCents = 20.0f;
            s.scoopMs = 300.0f;
            s.attackNoise = 0.4f;
            s.releaseMs = 180.0f;
            break;
        case 2: // short and hard
            s.attackMs = 15.0f;
            s.attackCurve = 0.6f;
            s.scoopCents = 0.0f;
            s.attackNoise = 1.0f;
            s.releaseMs = 60.0f;
            s.glideMs = 12.0f;
            break;
        case 3: // continuous semitone trill, fast vibrato
            s.trillSemitones = 1.0f;
            s.vibRateHz = 6.1f;
            s.vibDepthCents = 22.0f;
            break;
        case 4: // one whole-tone excursion
            s.trillSemitones = 2.0f;
            s.trillRepeats = 1;
            s.trillDelayMs = 10.0f;
            break;
        case 5: // zero times and out-of-range values everywhere the voice clamps
            s.attackMs = 0.0f;
            s.releaseMs = 0.0f;
            s.glideMs = 0.0f;
            s.attackCurve = -3.0f;
            s.legatoDip = 1.5f;
            s.vibIrregularity = 2.0f;
            s.vibAmpMod = -1.0f;
            s.vibFadeMs = 0.0f;
            s.vibDepthSpread = -1.0f;
            s.scoopMs = 0.0f;
            s.trillSemitones = 3.0f;
            s.trillRepeats = -4;
            s.trillRiseMs = 0.0f;
            s.trillFallMs = 0.0f;
            s.trillLevelFloor = 2.0f;
            s.onsetBrightMs = 0.0f;
            s.attackNoise = 3.0f;
            s.partialJitter = -1.0f;
            break;
        case 6: // no wander, no noise, another tuning and level
            s.partialJitter = 0.0f;
            s.noiseLevel = 0.0f;
            s.a4Hz = 421.5f;
            s.outputGain = 0.5f;
            break;
        default: // everything drawn at random within musical ranges
            s.attackMs = script.between (0.0f, 1500.0f);
            s.attackCurve = script.between (-1.0f, 1.0f);
            s.scoopCents = script.between (0.0f, 120.0f);
            s.glideMs = script.between (0.0f, 200.0f);
            s.releaseMs = script.between (0.0f, 900.0f);
            s.vibRateHz = script.between (3.0f, 7.0f);
            s.trillSemitones = (float) script.below (3);
            s.trillRepeats = 1 + script.below (6);
            s.trillBrightDb = script.between (0.0f, 20.0f);
            s.attackNoise = script.between (0.0f, 1.0f);
            s.a4Hz = script.between (420.0f, 460.0f);
            break;
    }
    return s;
}

struct GoldenCase
{
    const char* name;
    double sampleRate;
    std::uint64_t seed;
    double seconds;                 // of audio the random player renders
    double switchToRate;            // the voice is prepared afresh at this rate halfway, 0 for never
    std::uint64_t expected;         // the hash of the current sound
    std::array<double, 3> levelsDb; // RMS in dBFS: the opening, then each half of the performance
};

struct GoldenRender
{
    std::uint64_t hash = 0;
    std::array<double, 3> levelsDb{};
};

constexpr double levelToleranceDb = 0.01;

// Sums of squares per part of the render, turned into RMS levels at the end.
class PartLevels
{
public:
    void add (size_t part, const float* samples, int n)
    {
        for (int i = 0; i < n; ++i)
            sums[part] += (double) samples[i] * samples[i];
        counts[part] += (size_t) n;
    }

    std::array<double, 3> levelsDb() const
    {
        std::array<double, 3> levels{};
        for (size_t part = 0; part < levels.size(); ++part)
            levels[part] = 10.0 * std::log10 (sums[part] / (double) std::max<size_t> (counts[part], 1));
        return levels;
    }

private:
    std::array<double, 3> sums{};
    std::array<size_t, 3> counts{};
};

// Plays a held note, then a random performance: notes across and beyond the range (legato, re-attacks, starts
// from silence, the 30 Hz and 1800 Hz clamps, the Nyquist stopping rule), pitch bend, breath and vibrato,
// articulation changes mid-note, releases into silence, resets, and render calls of every length from
// 0 up, split unevenly. Hashes every sample and the voice's state after every event.
GoldenRender playGolden (const GoldenCase& c)
{
    Script script (c.seed);
    ReferenceVoice voice;
    voice.prepare (c.sampleRate);
    double rate = c.sampleRate;

    BitHash hash;
    PartLevels levels;
    std::vector<float> out (8192);

    // First a long held note as the benchmark plays it, into full vibrato, then trilled and bent.
    auto renderHashed = [&] (double seconds)
    {
        for (auto left = (int) (seconds * rate); left > 0;)
        {
            const int n = std::min (left, 1000);
            voice.render (out.data(), n);
            for (int i = 0; i < n; ++i)
                hash.add (out[(size_t) i]);
            levels.add (0, out.data(), n);
            left -= n;
        }
        hash.add (voice.getState());
    };
    voice.breathInput = 0.92f;
    voice.vibratoInput = 1.0f;
    voice.noteOn (60, 0.8f);
    renderHashed (2.0);
    voice.settings.trillSemitones = 2.0f;
    voice.noteOn (72, 0.8f);
    renderHashed (0.5);
    voice.pitchBendSemitones = -1.5f;
    renderHashed (0.5);
    voice.noteOff (72);
    voice.noteOff (60);
    renderHashed (0.5);

    std::vector<int> held;
    const auto total = (std::int64_t) (c.seconds * c.sampleRate);
    std::int64_t rendered = 0;
    bool switched = c.switchToRate <= 0.0;

    while (rendered < total)
    {
        if (!switched && rendered * 2 >= total)
        {
            voice.prepare (c.switchToRate);
            rate = c.switchToRate;
            held.clear();
            switched = true;
        }

        const int op = script.below (100);
        if (op < 30)
        {
            const int pick = script.below (20);
            const int note = pick == 0 ? 10 : pick == 1 ? 127 : pick == 2 ? 110 : 40 + script.below (50);
            voice.noteOn (note, script.between (0.0f, 1.0f));
            held.push_back (note);
        }
        else if (op < 50 && !held.empty())
        {
            // Mostly the newest key (back to an older one, or into release), sometimes an older one.
            const auto index =
                script.below (3) == 0 ? (size_t) script.below ((int) held.size()) : held.size() - 1;
            voice.noteOff (held[index]);
            held.erase (held.begin() + (std::ptrdiff_t) index);
        }
        else if (op < 55)
        {
            voice.allNotesOff();
            held.clear();
        }
        else if (op < 65)
            voice.pitchBendSemitones = script.between (-2.0f, 2.0f);
        else if (op < 75)
            voice.breathInput = script.between (-0.2f, 1.6f);
        else if (op < 82)
            voice.vibratoInput = script.below (3) == 0 ? 0.0f : script.between (0.5f, 1.0f);
        else if (op < 95)
            voice.settings = articulation (script.below (9), script);
        else if (op < 97)
        {
            voice.reset();
            held.clear();
        }
        hash.add (voice.getState());

        // Mostly short calls, sometimes long holds that let releases end and the vibrato develop.
        const int lengthKind = script.below (10);
        const int length = lengthKind < 2   ? script.below (9)
                           : lengthKind < 7 ? 1 + script.below (700)
                                            : script.below ((int) (0.4 * rate));
        for (int left = length; left > 0;)
        {
            const int n = std::min ({left, (int) out.size(), 1 + script.below (3000)});
            voice.render (out.data(), n);
            for (int i = 0; i < n; ++i)
                hash.add (out[(size_t) i]);
            levels.add (rendered * 2 < total ? 1 : 2, out.data(), n);
            left -= n;
        }
        rendered += length;
    }
    hash.add (voice.getState());
    return {hash.value(), levels.levelsDb()};
}

// clang-format off
const GoldenCase goldenCases[] = {
    {"rate8000",        8000.0, 1,  8.0,      0.0, 0x97905b817100b5c1ull, {-32.7155, -37.4174, -37.0504}},
    {"rate11025",      11025.0, 2,  8.0,      0.0, 0x37adda48f70a900cull, {-32.7608, -44.1185, -38.9560}},
    {"rate44100",      44100.0, 3,  8.0,      0.0, 0xbf3154fe4aac435full, {-32.5761, -41.8970, -39.2028}},
    {"rate48000",      48000.0, 4,  8.0,      0.0, 0x3ea43672b077d75bull, {-32.6202, -41.7017, -32.0659}},
    {"rate96000",      96000.0, 5,  6.0,      0.0, 0xe73e54cb69b0dfb3ull, {-32.7168, -42.7946, -38.7011}},
    {"rate192000",    192000.0, 6,  4.0,      0.0, 0x6eae58f9117ff416ull, {-32.7931, -39.5285, -39.2231}},
    {"rate48000To8000", 48000.0, 7, 6.0,   8000.0, 0xfc3de5b62f3e3792ull, {-32.6202, -37.1485, -39.5881}},
    {"rate8000To192000", 8000.0, 8, 6.0, 192000.0, 0xe489213f037ebe2eull, {-32.7155, -40.2152, -48.6982}},
};
// clang-format on

void PrintTo (const GoldenCase& c, std::ostream* os)
{
    *os << c.name;
}

class VoiceGolden : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P (VoiceGolden, RendersExactlyTheCommittedSound)
{
    const auto& c = GetParam();
    const auto actual = playGolden (c);

    if (std::getenv ("TOLVO_PRINT_VOICE_GOLDEN") != nullptr)
    {
        std::ostringstream levels;
        levels << std::fixed << std::setprecision (4) << actual.levelsDb[0] << ", " << actual.levelsDb[1]
               << ", " << actual.levelsDb[2];
        std::cout << "    {\"" << c.name << "\", " << c.sampleRate << ", " << c.seed << ", " << c.seconds
                  << ", " << c.switchToRate << ", 0x" << std::hex << std::setw (16) << std::setfill ('0')
                  << actual.hash << std::dec << "ull, {" << levels.str() << "}},\n";
    }

    for (size_t part = 0; part < c.levelsDb.size(); ++part)
        EXPECT_NEAR (actual.levelsDb[part], c.levelsDb[part], levelToleranceDb) << "part " << part;
#if defined(__x86_64__) && defined(__GLIBC__)
    EXPECT_EQ (actual.hash, c.expected)
        << std::hex << "rendered 0x" << actual.hash << ", committed 0x" << c.expected;
#endif
}

INSTANTIATE_TEST_SUITE_P (Scenarios, VoiceGolden, ::testing::ValuesIn (goldenCases),
                          [] (const auto& param) { return std::string (param.param.name); });
} // namespace
