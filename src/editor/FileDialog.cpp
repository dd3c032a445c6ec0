/*
 * Opens open, save and folder dialogs without blocking and hands the choice to a callback. launch
 * finds the start location through initialFile and startFolder, then builds the dialog for the
 * platform: the framework's own box on Linux and BSD, a FileChooser elsewhere. Both branches pass
 * a choice through finished, which completes a saved file's name and stores its folder before the
 * callback sees it, so the next dialog of that purpose starts there. The settings pointer is kept
 * until the dialog closes, so the settings must live that long.
 */
#include "editor/FileDialog.h"

#include <memory>

juce::File FileDialog::fallbackFolder()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (documents.isDirectory())
        return documents;
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File FileDialog::startFolder (const juce::PropertySet* settings, const juce::String& purpose)
{
    if (settings != nullptr)
    {
        // A purpose not used yet gives an empty string, which is no absolute path, so the fallback
        // is taken. The path is tested before a File is made from it because juce::File expects an
        // absolute one. A folder deleted since last time fails isDirectory and falls back too.
        const auto last = settings->getValue (folderKey (purpose));
        if (juce::File::isAbsolutePath (last))
            if (const juce::File folder (last); folder.isDirectory())
                return folder;
    }
    return fallbackFolder();
}

void FileDialog::remember (juce::PropertySet* settings, const juce::String& purpose, const juce::File& chosen)
{
    if (settings == nullptr || chosen == juce::File())
        return;
    // A file about to be saved need not exist yet, so it fails isDirectory and its parent is
    // taken: "/a/b/x.tolvo" stores "/a/b", while the chosen folder "/a/b" stores itself.
    const auto folder = chosen.isDirectory() ? chosen : chosen.getParentDirectory();
    settings->setValue (folderKey (purpose), folder.getFullPathName());
}

juce::File FileDialog::withExtension (const juce::File& chosen, const juce::String& extension)
{
    // The extension is added, not swapped in, and must bring its own dot: with ".tolvo", "reed.v2"
    // becomes "reed.v2.tolvo", while "reed.TOLVO" stays as it is.
    if (extension.isEmpty() || chosen.getFileName().endsWithIgnoreCase (extension))
        return chosen;
    return chosen.getSiblingFile (chosen.getFileName() + extension);
}

namespace
{
int browserFlags (FileDialog::Kind kind)
{
    using Browser = juce::FileBrowserComponent;
    switch (kind)
    {
        case FileDialog::Kind::openFile:
            return Browser::openMode | Browser::canSelectFiles;
        case FileDialog::Kind::saveFile:
            return Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting;
        case FileDialog::Kind::chooseFolder:
            // The framework offers "New Folder" only while saving; a folder is chosen as where to save.
            return Browser::saveMode | Browser::canSelectDirectories;
    }
    return Browser::openMode | Browser::canSelectFiles;
}

juce::File initialFile (const juce::PropertySet* settings, const FileDialog::Request& request)
{
    const auto folder = FileDialog::startFolder (settings, request.purpose);
    // The suggested file need not exist: the dialog takes its parent as the folder and its last
    // part as the name to start with.
    if (request.kind == FileDialog::Kind::saveFile && request.suggestedName.isNotEmpty())
        return folder.getChildFile (request.suggestedName);
    return folder;
}

// What the player picked, as the purpose wants it.
juce::File finished (juce::PropertySet* settings, const FileDialog::Request& request, juce::File chosen)
{
    // Only a saved name is completed; an opened file must stay the very one that was picked.
    if (request.kind == FileDialog::Kind::saveFile)
        chosen = FileDialog::withExtension (chosen, request.extension);
    FileDialog::remember (settings, request.purpose, chosen);
    return chosen;
}

#if JUCE_LINUX || JUCE_BSD
// The framework's dialog box around a browser, kept alive until it closes.
struct OpenDialog
{
    // The order of the members matters: they are destroyed in reverse, the box before the browser
    // it refers to, and the browser before the filter it points at.
    std::unique_ptr<juce::WildcardFileFilter> filter;
    std::unique_ptr<juce::FileBrowserComponent> browser;
    std::unique_ptr<juce::FileChooserDialogBox> box;
};

// Presses the box's own button ("Open", "Save"...), which checks the choice as a click would.
bool pressActionButton (juce::Component& parent, const juce::String& verb)
{
    // Searches depth first, since the buttons may sit deeper than the box's direct children. The
    // text must equal the verb exactly, so the caller takes it from the browser itself.
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == verb)
        {
            // triggerClick posts the click instead of running it here, so the box cannot close
            // while its children are still being walked.
            button->triggerClick();
            return true;
        }
        if (pressActionButton (*child, verb))
            return true;
    }
    return false;
}

// A path typed into the name box (with a folder in it) opens on Enter, as a name typed alone does:
// the framework's browser only moves to the path's folder and selects the file there.
void openTypedPathOnEnter (OpenDialog& dialog, FileDialog::Kind kind)
{
    for (auto* child : dialog.browser->getChildren())
        if (auto* nameBox = dynamic_cast<juce::TextEditor*> (child))
        {
            auto original = nameBox->onReturnKey;
            auto* browser = dialog.browser.get();
            auto* box = dialog.box.get();
            // Holds plain pointers on purpose: the handler lives in the name box inside the
            // browser, and a shared pointer to the dialog would make the dialog keep itself alive.
            nameBox->onReturnKey = [original, nameBox, browser, box, kind]
            {
                // Read before the original handler runs, because that handler replaces a typed
                // path with the bare file name: after it, "/tmp/a.wav" would read "a.wav" and no
                // longer count as a path.
                const bool typedPath = nameBox->getText().containsChar (juce::File::getSeparatorChar());
                if (original)
                    original();
                // A name without a separator has been dealt with by the original handler, so
                // pressing the button as well would answer twice.
                if (!typedPath || !browser->currentFileIsValid())
                    return;
                const auto chosen = browser->getSelectedFile (0);
                // A typed folder is an answer only when a folder is asked for; in the other
                // dialogs Enter just moves there.
                if (kind == FileDialog::Kind::chooseFolder || !chosen.isDirectory())
                    pressActionButton (*box, browser->getActionVerb());
            };
            return;
        }
}
#endif
} // namespace

void FileDialog::launch (juce::PropertySet* settings, const Request& request, Done done)
{
    const auto start = initialFile (settings, request);
#if JUCE_LINUX || JUCE_BSD
    auto dialog = std::make_shared<OpenDialog>();
    dialog->filter = std::make_unique<juce::WildcardFileFilter> (
        request.kind == Kind::chooseFolder ? juce::String ("*") : request.patterns, "*", request.title);
    dialog->browser = std::make_unique<juce::FileBrowserComponent> (
        browserFlags (request.kind), start, request.kind == Kind::chooseFolder ? nullptr : dialog->filter.get(),
        nullptr);
    dialog->box = std::make_unique<juce::FileChooserDialogBox> (
        request.title, juce::String(), *dialog->browser, request.kind == Kind::saveFile,
        juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    // Needs both the browser and the box in place, as the handler keeps pointers to them.
    openTypedPathOnEnter (*dialog, request.kind);
    dialog->box->centreWithDefaultSize (nullptr);
    // The callback's copy of the shared pointer keeps the dialog alive after launch returns. The
    // last argument is false because the box belongs to OpenDialog and must not delete itself when
    // dismissed.
    dialog->box->enterModalState (true,
                                  juce::ModalCallbackFunction::create (
                                      [dialog, settings, request, done = std::move (done)] (int result) mutable
                                      {
                                          const auto chosen = dialog->browser->getSelectedFile (0);
                                          // Gone before the callback: the box's window goes with it.
                                          dialog->box.reset();
                                          // A result of 0 means the dialog was cancelled; then
                                          // neither the settings nor the caller hear of it.
                                          if (result != 0 && chosen != juce::File() && done)
                                              done (finished (settings, request, chosen));
                                      }),
                                  false);
#else
    // The chooser must outlive this call, as its answer comes later. A second launch replaces it
    // and so drops the earlier dialog along with its callback.
    static std::unique_ptr<juce::FileChooser> current; // one system dialog at a time
    using Browser = juce::FileBrowserComponent;
    // The save mode browserFlags gives for folders serves the framework's own browser; the
    // system's dialog is asked in open mode instead.
    const int flags = request.kind == Kind::chooseFolder ? Browser::openMode | Browser::canSelectDirectories
                                                         : browserFlags (request.kind);
    current = std::make_unique<juce::FileChooser> (
        request.title, start, request.kind == Kind::chooseFolder ? juce::String() : request.patterns, true);
    current->launchAsync (flags,
                          [settings, request, done = std::move (done)] (const juce::FileChooser& chooser)
                          {
                              if (const auto chosen = chooser.getResult(); chosen != juce::File() && done)
                                  done (finished (settings, request, chosen));
                          });
#endif
}
