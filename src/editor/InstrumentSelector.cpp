/*
 * Shows the library's instruments in a combo box and passes a pick on through onChoose. An item's
 * id is its index in entries plus one, because JUCE keeps id 0 for "nothing selected"; the change
 * handler, refreshList and select all depend on that offset. Refilling and selecting send no
 * notification, so neither is taken for a pick.
 */
#include "editor/InstrumentSelector.h"

#include "spectrum/Palette.h"

namespace
{
juce::String nameOf (const Instrument& instrument)
{
    return juce::String::fromUTF8 (instrument.name.data(), (int) instrument.name.size());
}
} // namespace

InstrumentSelector::InstrumentSelector()
{
    // In the buttons' colours, on the dark header.
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff3a3e44));
    setColour (juce::ComboBox::textColourId, juce::Colours::white);
    setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::arrowColourId, juce::Colours::lightgrey);
    setColour (juce::ComboBox::focusedOutlineColourId, juce::Colour (palette::accentColour));
    setTooltip (juce::String::fromUTF8 (
        "The instrument the voice plays: \"Default\", the ready instruments, then your own "
        "(Instrument > \"Save as instrument\xe2\x80\xa6\" in the application). A host lists them as programs."));
    onChange = [this]
    {
        // Id 1 is entry 0; with nothing selected the id is 0, the index -1, and nothing is chosen.
        const int index = getSelectedId() - 1;
        if (index >= 0 && index < (int) entries.size() && onChoose)
            onChoose (entries[(size_t) index].instrument);
    };
    refreshList();
}

void InstrumentSelector::refreshList()
{
    entries = library.list();
    clear (juce::dontSendNotification);
    bool playersStarted = false;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        // The line goes in once, before the first of the player's entries, and not at all when
        // there are none.
        if (entries[i].origin == InstrumentLibrary::Origin::player && !playersStarted)
        {
            addSeparator();
            playersStarted = true;
        }
        addItem (nameOf (entries[i].instrument), (int) i + 1);
    }
    select();
}

void InstrumentSelector::showChosen (const std::optional<juce::String>& name, const juce::String& unnamed)
{
    // The flag counts as well as the text: going from an unnamed "Default" to a chosen "Default"
    // still runs select.
    const auto shown = name.value_or (unnamed);
    if (shown == shownName && named == name.has_value())
        return;
    shownName = shown;
    named = name.has_value();
    select();
}

void InstrumentSelector::select()
{
    if (named)
        for (size_t i = 0; i < entries.size(); ++i)
            if (nameOf (entries[i].instrument) == shownName)
            {
                setSelectedId ((int) i + 1, juce::dontSendNotification);
                return;
            }
    // An instrument not in the list (removed since, or a state from before instruments) shows its name.
    setSelectedId (0, juce::dontSendNotification);
    setText (shownName, juce::dontSendNotification);
}

void InstrumentSelector::showPopup()
{
    // Comes first, since the base class opens its menu from the items present at that moment.
    refreshList();
    juce::ComboBox::showPopup();
}
