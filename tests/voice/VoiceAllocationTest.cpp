// The voice must never allocate on the audio thread once prepared. This binary replaces the global
// operator new and delete with counting versions; the tests compare the count before and after a window
// of playing, since the test framework itself allocates outside those windows.
#include "voice/ReedBoreVoice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
std::atomic<long> allocations{0};
}

void* operator new (std::size_t size)
{
    allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

TEST (VoiceAllocation, PlayingNeverAllocatesAfterPrepare)
{
    ReedBoreVoice voice;
    voice.prepare (44100.0);
    std::vector<float> out (4096);

    const long before = allocations.load();
    for (int round = 0; round < 3; ++round)
    {
        for (int note = 0; note < 128; ++note) // every key held at once: the stack is full
            voice.noteOn (note, 0.7f);
        voice.render (out.data(), 1000);
        for (int note = 300; note < 340; ++note) // beyond MIDI: the stack must not grow
            voice.noteOn (note, 0.7f);
        voice.render (out.data(), 1);
        voice.settings.trillSemitones = 2.0f;
        voice.vibratoInput = 1.0f;
        voice.render (out.data(), 4096);
        for (int note = 0; note < 340; note += 3)
            voice.noteOff (note);
        voice.render (out.data(), 333);
        voice.allNotesOff();
        voice.render (out.data(), 4096);
        voice.reset();
        voice.render (out.data(), 17);
    }
    EXPECT_EQ (allocations.load() - before, 0);
}
