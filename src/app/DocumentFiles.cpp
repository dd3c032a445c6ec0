/*
 * Carries states, profiles and tunings between disk and whichever instrument `processor` returns
 * at the moment of use. Each choose function opens a dialog whose callback holds a weak reference
 * and hands the picked file to the matching load, save, import or export function. That function
 * asks for the instrument afresh, because it may have changed or gone while the dialog was open.
 * States and profiles are written through `replace`; states are read through `read`, while
 * profiles and tunings go to readers of their own. A missing instrument ends an operation silently
 * with false, a refused file with false and a message box.
 */
#include "app/DocumentFiles.h"

#include "editor/FileDialog.h"
#include "io/CheckedFileWriter.h"
#include "io/RegularFile.h"
#include "io/XmlGate.h"
#include "processor/TolvoProcessor.h"
#include "processor/ToneProfileFile.h"

namespace
{
// The framework's header and closing byte around the state's text.
constexpr size_t stateFraming = 9;

void warn (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}
} // namespace

// Both functions are later called without a test for being empty, so the caller must supply real
// ones.
DocumentFiles::DocumentFiles (std::function<TolvoProcessor*()> processorOfTheMoment,
                              juce::PropertySet* settingsToUse, std::function<void()> afterStateLoaded)
    : processor (std::move (processorOfTheMoment)), settings (settingsToUse),
      stateLoaded (std::move (afterStateLoaded))
{
}

DocumentFiles::~DocumentFiles()
{
    // Cleared before the members go, so a dialog that answers later finds a null reference and its
    // callback does nothing.
    masterReference.clear();
}

// The kind of file is checked first, then its size, then the bytes are loaded, so an oversized
// file is turned away before memory is taken for it. `reason` is written only on refusal and
// worded to follow a colon: "x is not a Tolvo state: it is larger than any state."
std::optional<juce::MemoryBlock> DocumentFiles::read (const juce::File& file, size_t maxBytes,
                                                      const juce::String& kind, juce::String& reason,
                                                      bool* unreadable)
{
    // A FIFO or a device would block the read, and nothing beyond the limit can be what is asked for.
    if (const auto refusal = RegularFile::refusal (file.getFullPathName().toStdString()))
    {
        reason = *refusal;
        return std::nullopt;
    }
    // A file of exactly `maxBytes` passes; only a larger one is refused.
    if (file.getSize() > (juce::int64) maxBytes)
    {
        reason = "it is larger than any " + kind;
        return std::nullopt;
    }
    juce::MemoryBlock data;
    if (!file.loadFileAsData (data))
    {
        reason = "it cannot be read";
        // Set only here and never reset, so the caller must start it at false; a refusal for kind
        // or size leaves it alone.
        if (unreadable != nullptr)
            *unreadable = true;
        return std::nullopt;
    }
    return data;
}

bool DocumentFiles::replace (const juce::File& file, const void* bytes, size_t size, juce::String& reason)
{
    // The writer reports in a `std::string`, which is converted only on failure, so `reason` is
    // untouched after a success.
    std::string problem;
    if (CheckedFileWriter::replace (file, bytes, size, problem))
        return true;
    reason = juce::String (problem);
    return false;
}

void DocumentFiles::chooseStateToLoad()
{
    FileDialog::launch (settings, {"Load a saved state", FileDialog::Kind::openFile, "state", "*", {}, {}},
                        [files = juce::WeakReference<DocumentFiles> (this)] (const juce::File& file)
                        {
                            if (files != nullptr)
                                files->loadState (file);
                        });
}

void DocumentFiles::chooseStateToSave()
{
    FileDialog::launch (settings,
                        {"Save current state", FileDialog::Kind::saveFile, "state", "*",
                         "Tolvo state" + juce::String (stateExtension), stateExtension},
                        [files = juce::WeakReference<DocumentFiles> (this)] (const juce::File& file)
                        {
                            if (files != nullptr)
                                files->saveState (file);
                        });
}

bool DocumentFiles::saveState (const juce::File& file)
{
    auto* instrument = processor();
    if (instrument == nullptr)
        return false;
    if (settings != nullptr)
        settings->setValue ("lastStateFile", file.getFullPathName());

    // The whole state is gathered in memory first, so the file is not touched until there is a
    // complete block to write.
    juce::MemoryBlock data;
    instrument->getStateInformation (data);
    juce::String problem;
    if (replace (file, data.getData(), data.getSize(), problem))
        return true;
    warn ("Error whilst saving", "Couldn't write to the specified file! " + problem + ".");
    return false;
}

bool DocumentFiles::loadState (const juce::File& file)
{
    auto* instrument = processor();
    if (instrument == nullptr)
        return false;

    juce::String reason;
    bool unreadable = false;
    // The XML limit counts the text alone, while the file also holds the framing. Without the 9
    // extra bytes, a state whose text is exactly at the limit would be refused.
    const auto data = read (file, XmlGate::stateLimits.maxBytes + stateFraming, "state", reason, &unreadable);
    // A failed read says nothing about the content, so it gets its own message instead of the one
    // that calls the file no Tolvo state.
    if (unreadable)
    {
        warn ("Error whilst loading", "Couldn't read from the specified file!");
        return false;
    }
    // The processor's own call stays silent towards hosts; the state door says why it refuses, and
    // what it read is what is restored.
    auto state = data.has_value() ? TolvoProcessor::readState (data->getData(), (int) data->getSize(), &reason)
                                  : std::nullopt;
    if (state.has_value())
    {
        // The state has been fully read by now, so a refused file never reaches the instrument.
        // `stateLoaded` comes after the restore because it reports a sound already replaced.
        instrument->restoreState (std::move (*state));
        stateLoaded();
        if (settings != nullptr)
            settings->setValue ("lastStateFile", file.getFullPathName());
        return true;
    }
    warn ("Not a Tolvo state",
          file.getFileName() + " is not a Tolvo state: " + reason + ". Nothing was changed.");
    return false;
}

void DocumentFiles::chooseProfileToImport()
{
    FileDialog::launch (
        settings,
        {"Import a tone profile", FileDialog::Kind::openFile, "profile", ToneProfileFile::wildcard, {}, {}},
        [files = juce::WeakReference<DocumentFiles> (this)] (const juce::File& file)
        {
            if (files != nullptr)
                files->importProfile (file);
        });
}

void DocumentFiles::chooseProfileExportFile()
{
    const auto* instrument = processor();
    if (instrument == nullptr || !instrument->toneProfile().has_value())
        return;
    const auto name =
        juce::File::createLegalFileName (juce::String::fromUTF8 (instrument->toneProfile()->name.c_str()));
    FileDialog::launch (
        settings,
        {"Export the tone profile", FileDialog::Kind::saveFile, "profile", ToneProfileFile::wildcard,
         (name.isEmpty() ? juce::String ("Tolvo profile") : name) + ToneProfileFile::extension,
         ToneProfileFile::extension},
        [files = juce::WeakReference<DocumentFiles> (this)] (const juce::File& file)
        {
            if (files != nullptr)
                files->exportProfile (file);
        });
}

bool DocumentFiles::importProfile (const juce::File& file)
{
    auto* instrument = processor();
    if (instrument == nullptr)
        return false;

    // The profile's own reader is the door here: it refuses what is not a regular file and bounds the
    // text before its parser sees it.
    juce::String reason;
    // Either step can refuse: the reader when the file holds no profile, the processor when it
    // will not take the one read. Both write into the same `reason`, so one message serves both.
    if (auto profile = ToneProfileFile::read (file, &reason))
        if (instrument->setToneProfile (std::move (profile), &reason))
            return true;
    warn ("Not a tone profile",
          file.getFileName() + " is not a tone profile: " + reason + ". Nothing was changed.");
    return false;
}

bool DocumentFiles::exportProfile (const juce::File& chosen)
{
    // Checked again although the chooser did so, since the profile may have been removed while the
    // dialog was open, and this function can also be called directly.
    const auto* instrument = processor();
    if (instrument == nullptr || !instrument->toneProfile().has_value())
        return false;

    const auto file = chosen.hasFileExtension (ToneProfileFile::extension)
                          ? chosen
                          : chosen.withFileExtension (ToneProfileFile::extension);
    juce::String reason;
    // Making the text can fail before anything is written, and writing it can fail afterwards;
    // both leave their explanation in `reason` for the message below.
    if (const auto text = ToneProfileFile::text (*instrument->toneProfile(), &reason))
        if (replace (file, text->data(), text->size(), reason))
            return true;
    warn ("Profile not exported", "Cannot export the profile to " + file.getFullPathName() + ": " + reason);
    return false;
}

void DocumentFiles::chooseTuningFile (bool isScale)
{
    // `isScale` is copied into the callback, so the picked file goes to the loader that matches
    // the wildcard shown.
    FileDialog::launch (settings,
                        {isScale ? "Load a scale" : "Load a keyboard map",
                         FileDialog::Kind::openFile,
                         "tuning",
                         isScale ? "*.scl" : "*.kbm",
                         {},
                         {}},
                        [files = juce::WeakReference<DocumentFiles> (this), isScale] (const juce::File& file)
                        {
                            if (files != nullptr)
                                files->loadTuning (file, isScale);
                        });
}

bool DocumentFiles::loadTuning (const juce::File& file, bool isScale)
{
    auto* instrument = processor();
    if (instrument == nullptr)
        return false;

    juce::String reason;
    if (isScale ? instrument->loadScale (file, &reason) : instrument->loadKeyboardMap (file, &reason))
        return true;
    warn (isScale ? "Not a scale" : "Not a keyboard map",
          file.getFileName() + " is refused: " + reason + ". Nothing was changed.");
    return false;
}
