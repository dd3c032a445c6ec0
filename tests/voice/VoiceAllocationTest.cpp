// The voice must never allocate on the audio thread once prepared: this binary counts every heap
// allocation made inside a window of playing.
#include "voice/ReedBoreVoice.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

TEST (VoiceAllocation, PlayingNeverAllocatesAfterPrepare)
{
    ReedBoreVoice voice;
    voice.prepare (44100.0);
    std::vector<float> out (4096);

    AllocationWindow window;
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
    EXPECT_EQ (window.count(), 0);
}
