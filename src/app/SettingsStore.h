#pragma once

// The application's settings, held as the framework's property set and written to "Tolvo.settings"
// in the framework's PROPERTIES layout. The file is read once, through the settings door, before this
// store exists; the store only writes. Each write goes to a temporary file beside the old one and
// replaces it in one step, so a write that fails (a full disk, a vanished folder) leaves the old file
// as it was. Message thread.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

class SettingsStore : public juce::PropertySet, private juce::Timer
{
public:
    enum class Saving
    {
        afterEachChange, // a few seconds after the last change, and on request
        onRequestOnly    // only when asked, by the quit: a damaged file stays as it was while the program runs
    };

    // `values` as the settings door read them. A store that must not write (its path is not a regular
    // file, or its folder cannot be written) is given `writable` false and never touches the file.
    SettingsStore (juce::File file, const juce::StringPairArray& values, bool writable, Saving saving,
                   int millisecondsBeforeSaving);
    ~SettingsStore() override;

    // Writes the file when anything changed since it was last written, or when it was read damaged.
    // True when the file now holds the settings (or must not be written); false when the write failed.
    bool saveIfNeeded();

    const juce::File& getFile() const noexcept { return file; }
    // Why the last write failed, naming the file.
    const std::string& writeProblem() const noexcept { return lastProblem; }

private:
    void propertyChanged() override;
    void timerCallback() override;
    bool write();

    const juce::File file;
    const bool writable;
    const Saving saving;
    const int delayMs;
    bool needsWriting;
    std::string lastProblem;

    JUCE_DECLARE_NON_COPYABLE (SettingsStore)
};
