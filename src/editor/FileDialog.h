#pragma once

// The application's file dialogs, all alike: each opens in a folder that exists (the one last used for
// its purpose, else the documents folder if there is one, else home), a folder dialog can make a new
// folder, a path typed into the name box opens on Enter, and a saved file gets its extension. On Linux
// the framework's own dialog box, made to do all that; elsewhere the system's dialog, which does.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class FileDialog
{
public:
    enum class Kind
    {
        openFile,
        saveFile,
        chooseFolder
    };

    struct Request
    {
        juce::String title;
        Kind kind = Kind::openFile;
        juce::String purpose;        // the settings remember the last folder for each purpose
        juce::String patterns = "*"; // such as "*.wav;*.flac"
        juce::String suggestedName;  // a save dialog's name to start with
        juce::String extension;      // given to a saved file whose name lacks it, such as ".tolvo"
    };

    // The chosen file or folder; not called when the dialog is cancelled.
    using Done = std::function<void (const juce::File& chosen)>;

    // Opens the dialog without waiting for it; `settings` (may be null) keeps the last folders.
    static void launch (juce::PropertySet* settings, const Request& request, Done done);

    // Where a dialog for this purpose opens.
    static juce::File startFolder (const juce::PropertySet* settings, const juce::String& purpose);

    // The folder to open next time for this purpose: the chosen folder, or the chosen file's.
    static void remember (juce::PropertySet* settings, const juce::String& purpose, const juce::File& chosen);

    // The documents folder when it exists, else home.
    static juce::File fallbackFolder();

    // The file with the extension added when its name lacks it (any case).
    static juce::File withExtension (const juce::File& chosen, const juce::String& extension);

    // The settings key of a purpose's last folder.
    static juce::String folderKey (const juce::String& purpose) { return "lastFolder_" + purpose; }
};
