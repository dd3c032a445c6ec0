#pragma once

// MP3 reference recordings read with the system's mpg123 decoder, as an audio format the player's
// format manager offers for "*.mp3" (outside Windows, where the system's own decoder serves). The
// length comes from a scan of the whole stream, so a header cannot lie about it. Reading only: the
// player never writes MP3. Readers are used on one thread at a time, as the framework's are.

#include "io/ReadOnlyMp3Format.h"

class Mpg123AudioFormat : public ReadOnlyMp3Format
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;
};
