/*
 * Shows four captioned sliders and keeps them in step with the player's settings in both
 * directions. A slider moved by hand writes its setting through onValueChange, while refresh
 * carries the settings back without notification, so the two never chase each other. The undo
 * history gets its own getter and setter for each slider, which share ownership of the settings
 * and do not touch the panel. The mod wheel row's right-click menu joins several smaller menus
 * into one, and the chosen item's id alone decides which part handles it.
 */
#include "editor/SettingsPanel.h"

#include "editor/BreathResponseWindow.h"
#include "editor/PanelPainting.h"
#include "engine/PlayerSettings.h"

#include <algorithm>
#include <utility>

SettingsPanel::SettingsPanel (std::shared_ptr<EditableSettings> settingsToEdit, ControlHistory& history,
                              LearnMenu& learnMenu, std::function<void()> showBreathResponse)
    : settings (std::move (settingsToEdit)), learn (learnMenu), openBreathResponse (std::move (showBreathResponse))
{
    panel::paintUnclipped (*this);
    modWheelSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    modWheelSlider.setRange (PlayerSettings::modWheelRange.min, PlayerSettings::modWheelRange.max, 0.001);
    modWheelSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 18);
    modWheelSlider.setNumDecimalPlacesToDisplay (2);
    // The slider shows breathWheel, the value the chosen breath input gives, but a drag writes the
    // stored mod wheel setting. The two can differ, so reading and writing go through different
    // calls here.
    modWheelSlider.setValue (settings->breathWheel(), juce::dontSendNotification);
    modWheelSlider.onValueChange = [this]
    { settings->setSliderValue (SettingsSlider::modWheel, (float) modWheelSlider.getValue()); };
    panel::setCaption (modWheelLabel, "Mod wheel (CC1)");
    // Undo reads the stored setting rather than breathWheel, so a step restores exactly what the
    // slider writes. Each lambda holds its own shared pointer to the settings and so stays valid
    // after the panel is gone.
    history.recordGestures (
        modWheelSlider, modWheelLabel.getText(),
        [edited = settings] { return edited->sliderValue (SettingsSlider::modWheel); },
        [edited = settings] (float value) { edited->setSliderValue (SettingsSlider::modWheel, value); });
    addAndMakeVisible (modWheelSlider);
    addAndMakeVisible (modWheelLabel);

    // A right-click anywhere on the row chooses what blows into the instrument, and how it is read.
    modWheelSlider.onContextMenu = [this] { showModWheelRowMenu(); };
    // A click on the caption goes to the label, not to the panel behind it, so the panel has to
    // listen for it. The false leaves out any children of the label.
    modWheelLabel.addMouseListener (this, false);

    // The three factors: 1.0 is the instrument's own vibrato and trill; a double-click returns there.
    const auto addFactorSlider = [this, &history] (ContextMenuSlider& slider, juce::Label& label, const char* caption,
                                                   SettingsSlider which, PlayerSettings::Range range)
    {
        // The range is set before the value because setValue clamps to it and rounds to its step.
        // A stored value between two steps is therefore shown rounded, but not written back, as
        // nothing is notified.
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setRange (range.min, range.max, 0.01);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 18);
        slider.setNumDecimalPlacesToDisplay (2);
        // A click with Alt held resets the slider as well. Either way the change is notified, so
        // onValueChange stores the 1.0.
        slider.setDoubleClickReturnValue (true, 1.0, juce::ModifierKeys::altModifier);
        slider.setValue (settings->sliderValue (which), juce::dontSendNotification);
        // The slider is captured by reference, so addFactorSlider may only be given sliders that
        // live as long as the panel, as its members do.
        slider.onValueChange = [this, &slider, which] { settings->setSliderValue (which, (float) slider.getValue()); };
        panel::setCaption (label, caption);
        history.recordGestures (
            slider, caption, [edited = settings, which] { return edited->sliderValue (which); },
            [edited = settings, which] (float value) { edited->setSliderValue (which, value); });
        addAndMakeVisible (slider);
        addAndMakeVisible (label);
    };

    addFactorSlider (vibratoAmountSlider, vibratoAmountLabel, "Vibrato amount", SettingsSlider::vibratoAmount,
                     PlayerSettings::vibratoAmountRange);
    vibratoAmountSlider.onContextMenu = [this] { learn.show (LearnTarget::vibratoAmount, &vibratoAmountSlider); };
    vibratoSpeedSlider.onContextMenu = [this] { learn.show (LearnTarget::vibratoSpeed, &vibratoSpeedSlider); };
    trillSpeedSlider.onContextMenu = [this] { learn.show (LearnTarget::trillSpeed, &trillSpeedSlider); };
    addFactorSlider (vibratoSpeedSlider, vibratoSpeedLabel, "Vibrato speed", SettingsSlider::vibratoSpeed,
                     PlayerSettings::vibratoSpeedRange);
    addFactorSlider (trillSpeedSlider, trillSpeedLabel, "Trill speed", SettingsSlider::trillSpeed,
                     PlayerSettings::trillSpeedRange);

    const auto setBoth = [] (juce::Slider& slider, juce::Label& label, const juce::String& tip)
    {
        slider.setTooltip (tip);
        label.setTooltip (tip);
    };
    setBoth (modWheelSlider, modWheelLabel,
             "The breath: the mod wheel (CC1) times expression (CC11) blows the instrument; 0 is silence. "
             "Right-click here to take the breath from a breath controller (CC2), expression alone or "
             "aftertouch, or to choose a wind controller set-up.");
    setBoth (vibratoAmountSlider, vibratoAmountLabel,
             "How deep the vibrato swings, 1 as the instrument has it. Double-click for 1.");
    setBoth (vibratoSpeedSlider, vibratoSpeedLabel,
             "How fast the vibrato swings, 1 as the instrument has it. Double-click for 1.");
    setBoth (trillSpeedSlider, trillSpeedLabel,
             "How fast a trill alternates, 1 as the instrument has it. Double-click for 1.");
}

void SettingsPanel::refresh()
{
    // The chosen breath input, the demo and a restored state move the sliders; the player's own hand
    // on a slider wins.
    const std::pair<juce::Slider*, float> values[] = {
        {&modWheelSlider, settings->breathWheel()},
        {&vibratoAmountSlider, settings->sliderValue (SettingsSlider::vibratoAmount)},
        {&vibratoSpeedSlider, settings->sliderValue (SettingsSlider::vibratoSpeed)},
        {&trillSpeedSlider, settings->sliderValue (SettingsSlider::trillSpeed)}};
    // Without dontSendNotification each refresh would run onValueChange and store the displayed
    // value; for the mod wheel that would overwrite the setting with the breath input's value. A
    // slider skipped while its button is held catches up at the first refresh after release.
    for (const auto& [slider, value] : values)
        if (!slider->isMouseButtonDown())
            slider->setValue (value, juce::dontSendNotification);
}

void SettingsPanel::resized()
{
    // The top 28 pixels are kept for the title, which paintBackground draws from 4 to 22. Four
    // rows of 26 then end at 132. A panel 300 wide leaves 280 between the margins: 116 for the
    // caption and 164 for the slider. With 116 or less, the caption takes it all and the slider
    // gets no width.
    auto rows = getLocalBounds().withTrimmedTop (28).reduced (10, 0);
    const std::pair<juce::Label*, juce::Slider*> pairs[] = {{&modWheelLabel, &modWheelSlider},
                                                            {&vibratoAmountLabel, &vibratoAmountSlider},
                                                            {&vibratoSpeedLabel, &vibratoSpeedSlider},
                                                            {&trillSpeedLabel, &trillSpeedSlider}};
    for (const auto& [label, slider] : pairs)
    {
        auto row = rows.removeFromTop (26);
        label->setBounds (row.removeFromLeft (std::min (116, row.getWidth())));
        slider->setBounds (row);
    }
}

void SettingsPanel::paint (juce::Graphics& g)
{
    // paintInParentCoordinates also shifts the graphics context, so anything drawn after this call
    // must use the parent's coordinates too.
    panel::paintBackground (g, panel::paintInParentCoordinates (g, *this), "Settings");
}

void SettingsPanel::mouseDown (const juce::MouseEvent& e)
{
    // The panel listens to the row's caption; its other clicks fall through to nothing.
    if (e.eventComponent == &modWheelLabel && e.mods.isPopupMenu())
        showModWheelRowMenu();
}

// Ids run upwards from firstItemId in table order, with no gaps. modWheelRowMenuFinished relies on
// this to turn an id back into a table row.
juce::PopupMenu SettingsPanel::createBreathSourceMenu (BreathSource ticked, int firstItemId)
{
    juce::PopupMenu menu;
    int itemId = firstItemId;
    for (const auto& row : breathSourceTable)
        menu.addItem (itemId++, juce::String::fromUTF8 (row.menuText), true, row.source == ticked);
    return menu;
}

// Built anew for each right-click, so the ticks and the learn items match the settings and the
// learn table at that moment.
juce::PopupMenu SettingsPanel::createModWheelRowMenu() const
{
    auto menu = createBreathSourceMenu (settings->breathSource(), firstBreathSourceItem);
    menu.addSeparator();
    menu.addSubMenu (WindControllerMenu::title,
                     windControllerMenu.create (settings->breathSource(), settings->windSettings()));
    menu.addItem (breathResponseItem, juce::String::fromUTF8 (BreathResponseWindow::menuText));
    menu.addSeparator();
    // The learn items are copied in one by one to sit directly in this menu, and they keep their
    // ids. The breath source, wind controller and breath response ids must therefore stay clear of
    // 700 and 701. The iterator refers to the menu it walks, so learnMenu needs a name that
    // outlives the loop.
    const auto learnMenu = learn.create (LearnTarget::modWheel);
    for (juce::PopupMenu::MenuItemIterator items (learnMenu); items.next();)
        menu.addItem (items.getItem());
    return menu;
}

void SettingsPanel::showModWheelRowMenu()
{
    // The menu outlives a click; a panel closed meanwhile is simply not told the answer.
    createModWheelRowMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&modWheelSlider),
                                           [panel = juce::Component::SafePointer<SettingsPanel> (this)] (int itemId)
                                           {
                                               if (panel != nullptr)
                                                   panel->modWheelRowMenuFinished (itemId);
                                           });
}

void SettingsPanel::modWheelRowMenuFinished (int itemId)
{
    // 0 is a menu dismissed without a choice.
    if (itemId == LearnMenu::learnItem || itemId == LearnMenu::forgetItem)
    {
        learn.finished (LearnTarget::modWheel, itemId);
        return;
    }
    if (itemId == breathResponseItem)
    {
        openBreathResponse();
        return;
    }
    // A true result ends the handling; otherwise the id is tried as a breath source.
    if (windControllerMenu.choose (itemId, *settings))
        return;
    // The id two above firstBreathSourceItem gives index 2, the table's third row. The bounds
    // check drops every id outside the table.
    const int index = itemId - firstBreathSourceItem;
    if (index >= 0 && index < (int) breathSourceTable.size())
        settings->setBreathSource (breathSourceTable[(size_t) index].source);
}
