/*
 * Numbers the menu's items on from firstItem and turns a chosen id back into a set-up by the same
 * count, so create and choose must change together.
 */
#include "editor/WindControllerMenu.h"

juce::PopupMenu WindControllerMenu::create (BreathSource source, const WindSettings& settings) const
{
    const auto* matching = windSetupMatching (source, settings);
    const bool atDefaults = source == BreathSource::modWheel && settings == WindSettings{};

    juce::PopupMenu menu;
    menu.addItem (firstItem, defaultsText, true, atDefaults);
    menu.addSeparator();
    int itemId = firstItem + 1;
    // Taken by reference because the tick compares addresses: a copy would never equal the pointer
    // from windSetupMatching.
    for (const auto& setup : windSetups)
        menu.addItem (itemId++, juce::String::fromUTF8 (setup.menuText), true, &setup == matching);
    menu.addSeparator();
    menu.addItem (itemId, customText, false, matching == nullptr && !atDefaults);
    return menu;
}

bool WindControllerMenu::choose (int itemId, TolvoProcessor& processor) const
{
    if (itemId == firstItem)
    {
        processor.setBreathSource (BreathSource::modWheel);
        processor.setWindSettings (WindSettings{});
        return true;
    }

    const int index = itemId - firstItem - 1;
    // With firstItem 20, id 21 gives index 0, while the id of "Custom" gives windSetups.size() and
    // is refused here.
    if (index < 0 || index >= (int) windSetups.size())
        return false;
    const auto& setup = windSetups[(size_t) index];
    processor.setBreathSource (setup.source);
    processor.setWindSettings (setup.settings);
    return true;
}
