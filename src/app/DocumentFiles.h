#pragma once

// The files the player keeps: saved states (File > "Save current state..." and "Load a saved state..."),
// tone profiles ("Import profile..." and "Export profile...") and tunings (Tools > "Tuning"). Each goes
// through one small-file door: read only from a regular file of a bounded size, written to a temporary
// that replaces the file only when every byte reached the disk. A file refused changes nothing and says
// why in a message box. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class TolvoProcessor;

class DocumentFiles
{
public:
    // The extension "Save current state..." gives a state whose name lacks it.
    static constexpr const char* stateExtension = ".tolvo";

    // `processor` gives the instrument of the moment, or null; `stateLoaded` is called after a state
    // file replaced the sound. `settings` may be null.
    DocumentFiles (std::function<TolvoProcessor*()> processor, juce::PropertySet* settings,
                   std::function<void()> stateLoaded);
    ~DocumentFiles();

    // The dialogs, each then doing what the functions below do with the chosen file.
    void chooseStateToSave();
    void chooseStateToLoad();
    void chooseProfileToImport();
    void chooseProfileExportFile();
    void chooseTuningFile (bool isScale);

    // A file that is not a Tolvo state changes nothing; only a file that loaded is remembered as the
    // chooser's next starting point. True when it loaded.
    bool loadState (const juce::File& file);
    // The state replaces the file only when every byte reached the disk; otherwise the old file stays.
    bool saveState (const juce::File& file);

    bool importProfile (const juce::File& file);
    bool exportProfile (const juce::File& file);

    // The other half of the tuning stays. True when it was loaded.
    bool loadTuning (const juce::File& file, bool isScale);

    // The small-file door. `read` gives the bytes of a regular file no larger than `maxBytes` (a file
    // larger cannot be the `kind` asked for), or the reason it refuses, with `unreadable` set when the
    // file was fine but its reading failed; `replace` makes `bytes` the file's content, or gives the
    // reason it did not.
    static std::optional<juce::MemoryBlock> read (const juce::File& file, size_t maxBytes,
                                                  const juce::String& kind, juce::String& reason,
                                                  bool* unreadable = nullptr);
    static bool replace (const juce::File& file, const void* bytes, size_t size, juce::String& reason);

private:
    std::function<TolvoProcessor*()> processor;
    juce::PropertySet* settings;
    std::function<void()> stateLoaded;
    juce::WeakReference<DocumentFiles>::Master masterReference;
    friend class juce::WeakReference<DocumentFiles>;

    JUCE_DECLARE_NON_COPYABLE (DocumentFiles)
};
