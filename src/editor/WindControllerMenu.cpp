/*
 * Builds the submenu from the current settings and turns a picked id back into settings. Ticking
 * ignores the breath ceiling and choosing carries the current one over. Both methods count ids
 * from firstItem in table order, so their arithmetic must change together.
 */
#include "editor/WindControllerMenu.h"

namespace
{
// The settings as the set-ups are written, with the breath ceiling at its default: a fitted ceiling
// is the instrument's, and stays whichever set-up is chosen.
WindSettings withDefaultCeiling (WindSettings settings)
{
    settings.response.ceiling = BreathResponse::ceilingRange.defaultValue;
    return settings;
}
} // namespace

juce::PopupMenu WindControllerMenu::create (BreathSource source, const WindSettings& settings) const
{
    const auto compared = withDefaultCeiling (settings);
    const auto* matching = windSetupMatching (source, compared);
    const bool atDefaults = source == BreathSource::modWheel && compared == WindSettings{};

    juce::PopupMenu menu;
    menu.addItem (firstItem, defaultsText, true, atDefaults);
    menu.addSeparator();
    int itemId = firstItem + 1;
    // The tick compares addresses, so matching must point into windSetups itself, not at a copy.
    for (const auto& setup : windSetups)
        menu.addItem (itemId++, juce::String::fromUTF8 (setup.menuText), true, &setup == matching);
    menu.addSeparator();
    menu.addItem (itemId, customText, false, matching == nullptr && !atDefaults);
    return menu;
}

bool WindControllerMenu::choose (int itemId, EditableSettings& edited) const
{
    const float ceiling = edited.windSettings().response.ceiling;
    if (itemId == firstItem)
    {
        WindSettings defaults;
        defaults.response.ceiling = ceiling;
        edited.setBreathSource (BreathSource::modWheel);
        edited.setWindSettings (defaults);
        return true;
    }

    // With firstItem 100, id 101 gives index 0, the first set-up. The id of "Custom" gives
    // windSetups.size() and is refused below, before anything is set.
    const int index = itemId - firstItem - 1;
    if (index < 0 || index >= (int) windSetups.size())
        return false;
    const auto& setup = windSetups[(size_t) index];
    // A copy, so the ceiling can be replaced without touching the table.
    auto settings = setup.settings;
    settings.response.ceiling = ceiling;
    edited.setBreathSource (setup.source);
    edited.setWindSettings (settings);
    return true;
}
