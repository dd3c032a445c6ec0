#pragma once

// MP3 reference recordings on Windows, read with the system's media decoder (Media Foundation's
// source reader) as an audio format the player's format manager offers for "*.mp3". The framework's
// own Windows Media reader is left out of MinGW builds, so this one takes its place. Reading only:
// the player never writes MP3. Readers are used on one thread at a time, as the framework's are.

#include "io/ReadOnlyMp3Format.h"

class MediaFoundationAudioFormat : public ReadOnlyMp3Format
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;
};
