/*
 * Builds a control's MIDI learn pop-up from the present state of the learn table and turns the
 * chosen item back into a call on that table. show returns at once and finished runs later with
 * the chosen id, so finished asks the table again instead of relying on what the menu displayed.
 */
#include "editor/LearnMenu.h"

juce::PopupMenu LearnMenu::create (LearnTarget target) const
{
    juce::PopupMenu menu;
    menu.addItem (learnItem, "Learn MIDI controller", true, learn.learning() == target);
    const int controller = learn.controllerOf (target);
    menu.addItem (forgetItem,
                  controller == MidiLearn::noController ? juce::String ("Forget")
                                                        : "Forget CC " + juce::String (controller),
                  controller != MidiLearn::noController);
    // At most one of these notes appears, and waiting wins over an already learned controller.
    // Both are disabled items, so their shared id -1 cannot be chosen.
    if (learn.learning() == target)
        menu.addItem (-1, "Waiting for a controller: CC1, CC2 or CC11 learned here no longer blows", false, false);
    else if (MidiLearn::isBreathController (controller))
        menu.addItem (-1, "CC " + juce::String (controller) + " no longer blows while it is learned", false, false);
    return menu;
}

void LearnMenu::finished (LearnTarget target, int itemId)
{
    // Any other id, such as the 0 of a dismissed menu, matches neither branch and leaves the table
    // alone.
    if (itemId == learnItem)
    {
        // Choosing it again while it waits stops the waiting.
        if (learn.learning() == target)
            learn.stopLearning();
        else
            learn.learn (target);
    }
    else if (itemId == forgetItem)
        learn.forget (target);
}

void LearnMenu::show (LearnTarget target, juce::Component* near)
{
    // The menu outlives a click; a control closed meanwhile is simply not told the answer.
    create (target).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (near).withMousePosition(),
                                   [this, owner = juce::Component::SafePointer<juce::Component> (near),
                                    target] (int itemId)
                                   {
                                       if (owner != nullptr)
                                           finished (target, itemId);
                                   });
}
