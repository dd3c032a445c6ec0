/*
 * Builds the list of instruments for a menu and carries out what is picked from it, with the
 * instrument library for storage and the processor for what sounds. list() refreshes the cached
 * entries that choose() indexes, so an index only has meaning against the latest listing. The
 * ask... methods open a dialog and return at once; the answer arrives later in a callback, which
 * runs saveAs(), renameChosen() or deleteChosen(). The processor is fetched anew on each use
 * because it may be null or have changed between dialog and answer. Failures travel back as false
 * with a reason, which the callbacks show in a warning box.
 */
#include "app/InstrumentMenu.h"

#include "editor/InstrumentChange.h"
#include "processor/TolvoProcessor.h"

namespace
{
// Decodes the stored bytes as UTF-8, using the explicit length. The resulting juce::String is the
// form compared with the processor's chosen name.
juce::String nameOf (const Instrument& instrument)
{
    return juce::String::fromUTF8 (instrument.name.data(), (int) instrument.name.size());
}

void warn (const juce::String& title, const juce::String& reason)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, reason);
}

// Returns false in every case so that a caller can report and leave in one statement; a null
// reason is accepted and skipped.
bool refuse (juce::String* reason, const juce::String& why)
{
    if (reason != nullptr)
        *reason = why;
    return false;
}
} // namespace

InstrumentMenu::InstrumentMenu (std::function<TolvoProcessor*()> processorOfTheMoment, juce::UndoManager& undoHistory,
                                InstrumentLibrary instrumentLibrary)
    : processor (std::move (processorOfTheMoment)), history (undoHistory), library (std::move (instrumentLibrary))
{
}

InstrumentMenu::Listing InstrumentMenu::list()
{
    listed = library.list();
    Listing listing;
    // The list size stands for "no player's entry found yet". With five factory entries and none
    // of the player's it stays 5, an index that no entry has.
    listing.firstPlayer = (int) listed.size();
    const auto* instrument = processor();
    const auto chosen = instrument != nullptr ? instrument->chosenInstrument() : std::nullopt;
    for (size_t i = 0; i < listed.size(); ++i)
    {
        const auto name = nameOf (listed[i].instrument);
        // Only the first player's entry moves the mark off the list size, so later ones leave it
        // alone. This relies on the library listing the player's entries after the others.
        if (listed[i].origin == InstrumentLibrary::Origin::player && listing.firstPlayer == (int) listed.size())
            listing.firstPlayer = (int) i;
        if (chosen.has_value() && *chosen == name)
            listing.chosen = (int) i;
        listing.names.add (name);
    }
    return listing;
}

bool InstrumentMenu::choose (int index)
{
    auto* instrument = processor();
    // A missing processor or an index outside the last listing fails silently; the warning below
    // is kept for an instrument that was refused.
    if (instrument == nullptr || index < 0 || index >= (int) listed.size())
        return false;
    juce::String reason;
    if (InstrumentChange::choose (*instrument, listed[(size_t) index].instrument, &history, &reason))
        return true;
    warn ("Instrument not chosen", "The instrument was refused: " + reason);
    return false;
}

std::optional<InstrumentLibrary::Entry> InstrumentMenu::chosenPlayerEntry() const
{
    const auto* instrument = processor();
    if (instrument == nullptr)
        return std::nullopt;
    const auto chosen = instrument->chosenInstrument();
    if (!chosen.has_value())
        return std::nullopt;
    auto entry = library.find (*chosen);
    // The name is compared again after the lookup, so only an entry with exactly the chosen name
    // counts. Factory entries end here too, which keeps rename and delete to the player's own.
    if (!entry.has_value() || entry->origin != InstrumentLibrary::Origin::player || nameOf (entry->instrument) != *chosen)
        return std::nullopt;
    return entry;
}

bool InstrumentMenu::saveAs (const juce::String& name, juce::String* reason)
{
    auto* instrument = processor();
    if (instrument == nullptr)
        return refuse (reason, "no instrument is playing");
    // Starts from the origin's fields, then overwrites those that must describe the present sound.
    // With no chosen instrument, or one the library no longer finds, the default fields remain.
    Instrument saved;
    // The range and the source of the instrument it grew from, when one was chosen.
    if (const auto chosen = instrument->chosenInstrument())
        if (const auto origin = library.find (*chosen))
            saved = origin->instrument;
    saved.name = name.trim().toStdString();
    saved.figures.clear(); // figures were measured on the instrument as fitted, not on what plays now
    if (const auto* a4 = instrument->parameters.getRawParameterValue ("a4"))
        saved.a4Hz = a4->load();
    // The voice's own tone is a profile that changes nothing; the settings a tone carries are taken as
    // they play now, so the instrument chosen later plays as this one does.
    saved.profile = instrument->toneProfile().value_or (ToneProfile{});
    // The profile has its own byte limit for names, so a long instrument name is cut here while
    // the instrument itself keeps it whole.
    saved.profile->name = saved.name.substr (0, ToneProfile::maxNameBytes);
    auto& fitted = saved.profile->fitted;
    // A4 is carried by the instrument's own a4Hz, set above, so the tone's copy is cleared.
    fitted.a4Hz.reset();
    // A ceiling below what a tone may carry stays the player's wind set-up, not the instrument's.
    if (const float ceiling = instrument->windSettings().response.ceiling; ceiling >= 0.25f)
        fitted.modWheelScale = ceiling;
    // Read from the live values, so adjustments made after the tone was loaded are saved in place
    // of the tone's own.
    fitted.vibratoAmount = instrument->vibratoAmount.load();
    fitted.vibratoSpeed = instrument->vibratoSpeed.load();
    // Nothing that plays has been touched yet, so a refused name or failed write leaves the sound
    // and the chosen instrument as they were.
    if (!library.save (saved, false, reason))
        return false;
    // What plays is the instrument saved, under its name.
    const auto entry = library.find (name.trim());
    return entry.has_value() && instrument->chooseInstrument (entry->instrument, reason);
}

bool InstrumentMenu::renameChosen (const juce::String& newName, juce::String* reason)
{
    const auto entry = chosenPlayerEntry();
    if (!entry.has_value())
        return refuse (reason, "the chosen instrument is not one of your own");
    // The library is renamed first. If that fails, the processor keeps the old name and still
    // matches the stored entry.
    if (!library.rename (nameOf (entry->instrument), newName, reason))
        return false;
    // Only the name is set, without choosing the instrument again, so changes made to the sound
    // since it was chosen survive. It is trimmed as in saveAs(), since later lookups compare it
    // exactly.
    if (auto* instrument = processor())
        instrument->setChosenInstrument (newName.trim());
    return true;
}

bool InstrumentMenu::deleteChosen (juce::String* reason)
{
    const auto entry = chosenPlayerEntry();
    if (!entry.has_value())
        return refuse (reason, "the chosen instrument is not one of your own");
    // What plays stays as it is; only the file goes.
    return library.remove (nameOf (entry->instrument), reason);
}

void InstrumentMenu::askForName (const juce::String& title, const juce::String& message, const juce::String& proposed,
                                 std::function<bool (const juce::String&, juce::String*)> use)
{
    // The window is owned here rather than by the modal loop, and a new question replaces an
    // earlier one.
    dialog = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::QuestionIcon);
    dialog->addTextEditor ("name", proposed, "Name:");
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    dialog->enterModalState (true, juce::ModalCallbackFunction::create (
                                       [this, title, use] (int result)
                                       {
                                           // The text must be read before the reset destroys the
                                           // editor. The window is released before `use` runs, so
                                           // a warning it leads to does not appear over the old
                                           // dialog.
                                           const auto name = dialog != nullptr ? dialog->getTextEditorContents ("name") : juce::String();
                                           dialog.reset();
                                           juce::String reason;
                                           // Only OK gives 1; Cancel and Escape give 0 and never
                                           // reach `use`. An empty name is passed on, for `use` to
                                           // accept or refuse.
                                           if (result == 1 && !use (name, &reason))
                                               warn (title, reason);
                                       }));
}

void InstrumentMenu::askToSave()
{
    const auto* instrument = processor();
    const auto chosen = instrument != nullptr ? instrument->chosenInstrument() : std::nullopt;
    // The proposal differs from the chosen name: "Flute" is offered as "Flute (mine)", so
    // accepting it does not ask for the name just copied from.
    askForName ("Save as instrument",
                "The sound as it plays now joins your instruments under this name (in " +
                    library.playerFolder().getFullPathName() + ").",
                chosen.has_value() ? *chosen + " (mine)" : juce::String ("My instrument"),
                [this] (const juce::String& name, juce::String* reason) { return saveAs (name, reason); });
}

void InstrumentMenu::askToRename()
{
    const auto entry = chosenPlayerEntry();
    if (!entry.has_value())
        return;
    askForName ("Rename instrument", "A new name for \"" + nameOf (entry->instrument) + "\".",
                nameOf (entry->instrument),
                [this] (const juce::String& name, juce::String* reason) { return renameChosen (name, reason); });
}

void InstrumentMenu::askToDelete()
{
    const auto entry = chosenPlayerEntry();
    if (!entry.has_value())
        return;
    // The entry only supplies the name in the question; nothing is removed until the callback
    // receives 1.
    juce::AlertWindow::showOkCancelBox (
        juce::MessageBoxIconType::QuestionIcon, "Delete instrument",
        "Delete \"" + nameOf (entry->instrument) + "\" from your instruments? What plays now stays as it is.",
        "Delete", "Keep", nullptr, juce::ModalCallbackFunction::create ([this] (int result)
                                                                           {
                                                                               juce::String reason;
                                                                               if (result == 1 && !deleteChosen (&reason))
                                                                                   warn ("Delete instrument", reason);
                                                                           }));
}
