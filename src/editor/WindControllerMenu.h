#pragma once

// The "Wind controller" submenu, in the editor's pop-up on the "Mod wheel (CC1)" row and under the
// application's Tools menu: "None (mod wheel)", one item for each ready set-up and "Custom", the one
// that describes the settings' choice ticked; and what choosing an item does. Message thread.

#include "editor/EditableSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

class WindControllerMenu
{
public:
    static constexpr const char* title = "Wind controller";
    static constexpr const char* defaultsText = "None (mod wheel)";
    static constexpr const char* customText = "Custom";

    // The items take consecutive ids from firstItemId: the defaults, the set-ups in the table's order,
    // then "Custom"; the owner keeps the next windSetups.size() + 1 ids free for them.
    explicit constexpr WindControllerMenu (int firstItemId) : firstItem (firstItemId) {}

    // "Custom" says only that the choice is none of the others, so it cannot be chosen.
    juce::PopupMenu create (BreathSource source, const WindSettings& settings) const;

    // Sets the breath source and wind settings as the item says. False for an id that is not one of
    // this menu's choices, which changes nothing.
    bool choose (int itemId, EditableSettings& settings) const;

private:
    int firstItem;
};
