#pragma once

// Reads the application's settings file through the outside-text door into plain key-value pairs,
// keeping each value only in a form the program writes itself: numbers rewritten from the C library's
// reading, the instrument's state decoded, checked and encoded again, the device setup parsed and
// written again. What cannot be read is left out and named, so the rest still reaches the program.
// Message thread (any thread: holds no state).

#include <juce_core/juce_core.h>

#include <cstddef>

class SettingsFileReader
{
public:
    struct Result
    {
        // Keys compare with their case, as the framework's properties do: "FILTERSTATE" is another
        // key than "filterState", which nothing reads, and must never stand in for it.
        juce::StringPairArray values{false};

        // One phrase per part left out ("the instrument's state (a base-64 block ...)"); empty when
        // everything was read.
        juce::StringArray ignored;
    };

    // Whether a decoded state blob is one the instrument would restore, with a one-line reason when it
    // is not: the processor's own state door, handed in so that this door needs no processor.
    using StateCheck = bool (*) (const void* data, int sizeInBytes, juce::String* reason);

    // The settings file's bytes. A document that is not a settings file at all gives no values and
    // one phrase.
    static Result read (const void* data, std::size_t size, StateCheck isState);

    // The file at `file`, which must be a regular file within the settings' size limit. A file that
    // does not exist gives no values and nothing ignored.
    static Result readFile (const juce::File& file, StateCheck isState);

    // What the framework's PROPERTIES layout names its parts.
    static constexpr const char* rootTag = "PROPERTIES";
    static constexpr const char* valueTag = "VALUE";
    static constexpr const char* nameAttribute = "name";
    static constexpr const char* valueAttribute = "val";
};
