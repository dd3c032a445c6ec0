// The editor working the instrument through the processor: keyswitch clicks store what their rows say,
// the timer lights the buttons from whatever changed the articulation (MIDI keyswitches, the Once
// rule, a restored articulation), controller 1 moves the mod wheel slider unless the player holds it,
// double-clicks return controls to their defaults, and the spectrum switch resizes the window and
// survives saving and restoring the plug-in state.

#include "EditorProbe.h"

#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
const char* const keyswitchNames[] = {"Swell", "Soft",     "Short",    "Auto",       "Fast",
                                      "Off",   "Trill +1", "Trill +2", "Continuous", "Once"};

// The articulation state, as the processor holds it.
struct Articulation
{
    int type = 0;
    bool autoVibrato = true;
    bool fastVibrato = false;
    int trill = 0;
    bool continuous = true;
    int onceUsed = 0;

    static Articulation of (const TolvoProcessor& p)
    {
        return {p.articulationType.load(), p.autoVibrato.load(),     p.fastVibrato.load(),
                p.trillInterval.load(),    p.trillContinuous.load(), p.onceTrillUsed.load()};
    }

    void storeInto (TolvoProcessor& p) const
    {
        p.articulationType.store (type);
        p.autoVibrato.store (autoVibrato);
        p.fastVibrato.store (fastVibrato);
        p.trillInterval.store (trill);
        p.trillContinuous.store (continuous);
        p.onceTrillUsed.store (onceUsed);
    }

    bool operator== (const Articulation&) const = default;
};

void PrintTo (const Articulation& a, std::ostream* os)
{
    *os << "{type " << a.type << ", auto " << a.autoVibrato << ", fast " << a.fastVibrato << ", trill "
        << a.trill << ", continuous " << a.continuous << ", onceUsed " << a.onceUsed << "}";
}

class EditorBehaviour : public ::testing::Test
{
protected:
    void SetUp() override { probe.freezeTimer(); }

    // A click as the mouse gives it: the framework runs it from its message queue.
    void click (const std::string& name)
    {
        probe.button (name).triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    std::set<std::string> litButtons() const
    {
        std::set<std::string> lit;
        for (const char* name : keyswitchNames)
            if (probe.button (name).getToggleState())
                lit.insert (name);
        return lit;
    }

    std::unique_ptr<TolvoProcessor> processor = makeProcessor();
    std::unique_ptr<TolvoEditor> editor = std::make_unique<TolvoEditor> (*processor);
    TolvoEditorProbe probe{*editor};
};

using Lit = std::set<std::string>;
} // namespace

TEST_F (EditorBehaviour, EachKeyswitchClickStoresItsRowAndTheTimerLightsIt)
{
    struct Case
    {
        const char* button;
        Articulation before;
        Articulation after;
        Lit lit;
    };
    const Case cases[] = {
        {"Swell", {2}, {0}, {"Swell", "Auto", "Continuous"}},
        {"Soft", {}, {1}, {"Soft", "Auto", "Continuous"}},
        {"Short", {}, {2}, {"Short", "Auto", "Continuous"}},
        {"Auto", {0, false, true}, {0, true, false}, {"Swell", "Auto", "Continuous"}},
        // "Fast" while "Off" is lit: automatic vibrato comes back, fast.
        {"Fast", {0, false, false}, {0, true, true}, {"Swell", "Fast", "Continuous"}},
        // "Off" leaves the fast variant as it was, for the next "Auto" or "Fast" to set anew.
        {"Off", {0, true, true}, {0, false, true}, {"Swell", "Off", "Continuous"}},
        {"Trill +1",
         {0, true, false, 0, true, 1},
         {0, true, false, 1, true, 0},
         {"Swell", "Auto", "Trill +1", "Continuous"}},
        {"Trill +2",
         {0, true, false, 0, true, 1},
         {0, true, false, 2, true, 0},
         {"Swell", "Auto", "Trill +2", "Continuous"}},
        {"Continuous", {0, true, false, 0, false}, {}, {"Swell", "Auto", "Continuous"}},
        {"Once", {}, {0, true, false, 0, false}, {"Swell", "Auto", "Once"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button);
        c.before.storeInto (*processor);
        probe.tick();

        click (c.button);
        EXPECT_EQ (Articulation::of (*processor), c.after);
        probe.tick();
        EXPECT_EQ (litButtons(), c.lit);
    }
}

TEST_F (EditorBehaviour, TrillButtonsSwitchTheTrillOffAndHandOverToEachOther)
{
    // Clicking the lit "Trill +1" switches the trill off and re-arms the Once rule.
    click ("Trill +1");
    processor->onceTrillUsed.store (1);
    click ("Trill +1");
    EXPECT_EQ (processor->trillInterval.load(), 0);
    EXPECT_EQ (processor->onceTrillUsed.load(), 0);
    probe.tick();
    EXPECT_EQ (litButtons(), (Lit{"Swell", "Auto", "Continuous"}));

    // "Trill +2" while "Trill +1" is lit: the whole tone wins; "Trill +1" goes dark at the next tick.
    click ("Trill +1");
    click ("Trill +2");
    EXPECT_EQ (processor->trillInterval.load(), 2);
    EXPECT_TRUE (probe.button ("Trill +1").getToggleState());
    probe.tick();
    EXPECT_EQ (litButtons(), (Lit{"Swell", "Auto", "Trill +2", "Continuous"}));
}

TEST_F (EditorBehaviour, ClickingALitRadioButtonStoresItsValueAgain)
{
    probe.tick();
    ASSERT_TRUE (probe.button ("Swell").getToggleState());

    // Something else changed the type since the last tick; the player's click on "Swell" still counts.
    processor->articulationType.store (toInt (AttackType::shortAttack));
    click ("Swell");
    EXPECT_EQ (processor->articulationType.load(), toInt (AttackType::swell));
    EXPECT_TRUE (probe.button ("Swell").getToggleState());
}

TEST_F (EditorBehaviour, TimerFollowsMidiKeyswitches)
{
    struct Case
    {
        int note;
        Lit lit;
    };
    const Case cases[] = {
        {25, {"Soft", "Auto", "Continuous"}},
        {26, {"Short", "Auto", "Continuous"}},
        {27, {"Short", "Fast", "Continuous"}},
        {29, {"Short", "Off", "Continuous"}},
        {28, {"Short", "Auto", "Continuous"}},
        {30, {"Short", "Auto", "Trill +1", "Continuous"}},
        {31, {"Short", "Auto", "Trill +2", "Continuous"}},
        {32, {"Short", "Auto", "Continuous"}}, // trill off: both trill buttons dark
        {34, {"Short", "Auto", "Once"}},
        {33, {"Short", "Auto", "Continuous"}},
        {24, {"Swell", "Auto", "Continuous"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        play (*processor, midiOf ({juce::MidiMessage::noteOn (1, c.note, (juce::uint8) 100)}));
        probe.tick();
        EXPECT_EQ (litButtons(), c.lit);
    }
}

TEST_F (EditorBehaviour, TimerDarkensTheTrillWhenTheOnceRuleClearsIt)
{
    click ("Once");
    click ("Trill +1");

    // The first note is trilled; the next one clears the trill and plays plain.
    play (*processor, midiOf ({juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)}), 4800);
    probe.tick();
    EXPECT_TRUE (probe.button ("Trill +1").getToggleState());

    play (*processor,
          midiOf ({juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100)}),
          4800);
    ASSERT_EQ (processor->trillInterval.load(), 0);
    probe.tick();
    EXPECT_EQ (litButtons(), (Lit{"Swell", "Auto", "Once"}));
}

TEST_F (EditorBehaviour, TimerFollowsARestoredArticulation)
{
    // What the demo puts back when it ends: the whole articulation at once, behind the editor's back.
    const std::pair<Articulation, Lit> cases[] = {
        {{1, true, true, 2, false}, {"Soft", "Fast", "Trill +2", "Once"}},
        {{2, false, true, 1, true}, {"Short", "Off", "Trill +1", "Continuous"}},
        {{0, true, false, 0, true}, {"Swell", "Auto", "Continuous"}},
    };
    for (const auto& [articulation, lit] : cases)
    {
        articulation.storeInto (*processor);
        probe.tick();
        EXPECT_EQ (litButtons(), lit);
        // Lighting never acts: the timer writes nothing back.
        EXPECT_EQ (Articulation::of (*processor), articulation);
    }
}

// The header's selector lists "Default" and the factory's instruments; picking one plays it and is one
// step of the history, whose undo gives back the state blob byte for byte and whose redo the
// instrument's; and an instrument a host chose shows at the next tick.
TEST_F (EditorBehaviour, TheInstrumentSelectorChoosesAndUndoGivesBackTheStateExactly)
{
    const auto stateOf = [this]
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    };
    juce::UndoManager history;
    probe.setUndoManager (&history);
    auto& selector = probe.instrumentSelector();
    const auto& factory = InstrumentLibrary::factory();
    ASSERT_EQ (selector.getNumItems(), (int) factory.size()) << "a test home holds no instruments of the player's";
    EXPECT_EQ (selector.getItemText (0), "Default");
    EXPECT_EQ (selector.getText(), "Default");

    // Something the player changed first, so undo has more than the defaults to bring back.
    processor->vibratoAmount.store (1.4f);
    const auto before = stateOf();
    selector.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (processor->chosenInstrument(), juce::String (factory[1].name));
    EXPECT_EQ (processor->toneProfile(), factory[1].playedProfile());
    const auto after = stateOf();
    EXPECT_NE (after, before);

    ASSERT_TRUE (history.undo());
    EXPECT_EQ (stateOf(), before);
    EXPECT_FLOAT_EQ (processor->vibratoAmount.load(), 1.4f);
    probe.tick();
    EXPECT_EQ (selector.getText(), "Default");
    ASSERT_TRUE (history.redo());
    EXPECT_EQ (stateOf(), after);
    probe.tick();
    EXPECT_EQ (selector.getText(), juce::String (factory[1].name));

    // A host's program, shown at the next tick.
    processor->setCurrentProgram (0);
    probe.tick();
    EXPECT_EQ (selector.getText(), "Default");
    probe.setUndoManager (nullptr);
}

TEST_F (EditorBehaviour, ControllerOneMovesTheModWheelSlider)
{
    auto& slider = probe.slider ("Mod wheel (CC1)");
    EXPECT_NEAR (slider.getValue(), 0.45, 1.0e-9);

    play (*processor, midiOf ({juce::MidiMessage::controllerEvent (1, 1, 100)}));
    probe.tick();
    EXPECT_NEAR (slider.getValue(), 100.0 / 127.0, 0.0005);

    // The slider writes back what the player sets.
    slider.setValue (0.2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->modWheel.load(), 0.2f);
}

TEST_F (EditorBehaviour, ModWheelSliderIgnoresControllerOneWhileThePlayerHoldsIt)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "holding the slider needs a window on a display";

    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);

    auto& slider = probe.slider ("Mod wheel (CC1)");
    const auto bounds = probe.bounds ("Mod wheel (CC1)").toFloat();
    const auto press = [peer, bounds] (juce::ModifierKeys buttons)
    {
        peer->handleMouseEvent (
            juce::MouseInputSource::InputSourceType::mouse,
            bounds.getCentre().withX (bounds.getX() + 20.0f), buttons,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
            juce::Time::currentTimeMillis());
    };

    press (juce::ModifierKeys::leftButtonModifier);
    ASSERT_TRUE (slider.isMouseButtonDown());
    const double held = slider.getValue();

    play (*processor, midiOf ({juce::MidiMessage::controllerEvent (1, 1, 127)}));
    probe.tick();
    EXPECT_EQ (slider.getValue(), held);

    press (juce::ModifierKeys());
    probe.tick();
    EXPECT_EQ (slider.getValue(), 1.0);
    editor->removeFromDesktop();
}

TEST_F (EditorBehaviour, DoubleClickOrAltClickReturnsEachControlToItsDefault)
{
    editor.reset();
    processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone); // with the "Ref level" slider
    editor = std::make_unique<TolvoEditor> (*processor);
    TolvoEditorProbe p (*editor);

    struct Case
    {
        const char* control;
        double moved;
        double defaultValue;
        std::function<float()> stored;
    };
    auto& params = processor->parameters;
    const Case cases[] = {
        {"Master", -20.0, 0.0, [&params] { return params.getRawParameterValue ("level")->load(); }},
        {"Reverb", 0.8, 0.3, [&params] { return params.getRawParameterValue ("room")->load(); }},
        {"Tune A4", 430.0, 446.0, [&params] { return params.getRawParameterValue ("a4")->load(); }},
        {"Ref level", 3.0, -6.0, [&params] { return params.getRawParameterValue ("refLevel")->load(); }},
        {"Vibrato amount", 1.7, 1.0, [this] { return processor->vibratoAmount.load(); }},
        {"Vibrato speed", 0.6, 1.0, [this] { return processor->vibratoSpeed.load(); }},
        {"Trill speed", 1.4, 1.0, [this] { return processor->trillSpeed.load(); }},
    };

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    for (const auto& c : cases)
    {
        for (const bool alt : {false, true})
        {
            SCOPED_TRACE (::testing::Message() << c.control << (alt ? ", Alt-click" : ", double-click"));
            auto& slider = p.slider (c.control);
            slider.setValue (c.moved, juce::sendNotificationSync);
            ASSERT_NEAR (c.stored(), c.moved, 1.0e-4);

            const auto at = slider.getLocalBounds().getCentre().toFloat();
            const auto now = juce::Time::getCurrentTime();
            const juce::MouseEvent event (source, at,
                                          alt ? juce::ModifierKeys (juce::ModifierKeys::altModifier |
                                                                    juce::ModifierKeys::leftButtonModifier)
                                              : juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                          0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now, at, now,
                                          alt ? 1 : 2, false);
            if (alt)
                slider.mouseDown (event);
            else
                slider.mouseDoubleClick (event);

            EXPECT_NEAR (c.stored(), c.defaultValue, 1.0e-4);
        }
    }

    // The mod wheel has no default to return to.
    auto& modWheel = p.slider ("Mod wheel (CC1)");
    EXPECT_FALSE (modWheel.isDoubleClickReturnEnabled());
}

TEST_F (EditorBehaviour, SpectrumSwitchResizesTheWindowAndSurvivesTheState)
{
    EXPECT_EQ (editor->getHeight(), 690);

    click ("spectrumButton");
    EXPECT_FALSE (editor->isSpectrumVisible());
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1080, 392));
    EXPECT_FALSE (probe.component ("spectrumView").isVisible());

    // Saved with the plug-in state and read back by a new editor of a new processor.
    const auto reopen = [this]
    {
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        editor.reset();
        processor = makeProcessor();
        processor->setStateInformation (state.getData(), (int) state.getSize());
        editor = std::make_unique<TolvoEditor> (*processor);
    };
    reopen();
    {
        TolvoEditorProbe reopened (*editor);
        EXPECT_EQ (editor->getHeight(), 392);
        EXPECT_FALSE (reopened.button ("spectrumButton").getToggleState());
        EXPECT_FALSE (reopened.component ("spectrumView").isVisible());

        // The window's View menu goes through the same switch.
        editor->setSpectrumVisible (!editor->isSpectrumVisible());
        EXPECT_EQ (editor->getHeight(), 690);
        EXPECT_TRUE (reopened.button ("spectrumButton").getToggleState());
        EXPECT_TRUE (reopened.component ("spectrumView").isVisible());
    }
    reopen();
    EXPECT_EQ (editor->getHeight(), 690);
    EXPECT_TRUE (TolvoEditorProbe (*editor).component ("spectrumView").isVisible());
}

namespace
{
// The items of a menu: text and tick, in order.
std::vector<std::pair<std::string, bool>> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<std::pair<std::string, bool>> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.emplace_back (it.getItem().text.toStdString(), it.getItem().isTicked);
    return items;
}

int itemIdOf (const juce::PopupMenu& menu, const std::string& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text.toStdString() == text)
            return it.getItem().itemID;
    return 0;
}
} // namespace

// The pop-up lists the four sources with the current one ticked, then the wind controller submenu and
// the breath response window; choosing a source sets the processor's source, the tick moves with it,
// and a dismissed menu changes nothing.
TEST_F (EditorBehaviour, BreathSourcePopUpSetsTheChoiceAndTicksIt)
{
    const std::string texts[] = {"Mod wheel \xc3\x97 expression", "Breath controller (CC2)", "Aftertouch",
                                 "Expression (CC11) only"};
    const BreathSource sources[] = {BreathSource::modWheel, BreathSource::breathCC2, BreathSource::aftertouch,
                                    BreathSource::expressionOnly};

    for (const int order : {1, 3, 2, 0})
    {
        SCOPED_TRACE (texts[order]);
        probe.chooseRowMenuItem (itemIdOf (probe.rowMenu(), texts[order]));
        EXPECT_EQ (processor->getBreathSource(), sources[order]);

        std::vector<std::pair<std::string, bool>> expected;
        for (int i = 0; i < 4; ++i)
            expected.emplace_back (texts[i], i == order);
        expected.insert (expected.end(), {{"", false},
                                          {"Wind controller", false},
                                          {"Breath response\xe2\x80\xa6", false},
                                          {"", false},
                                          {"Learn MIDI controller", false},
                                          {"Forget", false}});
        EXPECT_EQ (itemsOf (probe.rowMenu()), expected);
    }

    probe.chooseRowMenuItem (itemIdOf (probe.rowMenu(), texts[2]));
    probe.chooseRowMenuItem (0);
    EXPECT_EQ (processor->getBreathSource(), BreathSource::aftertouch);
}

// "Learn MIDI controller" on a control's pop-up waits for the next controller moved, which then moves
// the control (here the keyswitch group "Type", in thirds of its travel, and the vibrato amount's
// slider); "Forget CC n" lets it go. The mod wheel row's pop-up offers the same below its own items.
TEST_F (EditorBehaviour, LearnMidiControllerFromAControlsPopUp)
{
    auto& learning = *editor;
    learning.learnMenuFinished (LearnTarget::attack, TolvoEditor::learnItem);
    EXPECT_EQ (itemsOf (learning.createLearnMenu (LearnTarget::attack)),
               (std::vector<std::pair<std::string, bool>>{
                   {"Learn MIDI controller", true},
                   {"Forget", false},
                   {"Waiting for a controller: CC1, CC2 or CC11 learned here no longer blows", false}}));
    play (*processor, midiOf ({juce::MidiMessage::controllerEvent (1, 21, 127)}));
    EXPECT_EQ (processor->midiLearn.controllerOf (LearnTarget::attack), 21);
    EXPECT_EQ (processor->articulationType.load(), toInt (AttackType::shortAttack));
    EXPECT_EQ (itemsOf (learning.createLearnMenu (LearnTarget::attack)),
               (std::vector<std::pair<std::string, bool>>{{"Learn MIDI controller", false}, {"Forget CC 21", false}}));

    learning.learnMenuFinished (LearnTarget::vibratoAmount, TolvoEditor::learnItem);
    play (*processor, midiOf ({juce::MidiMessage::controllerEvent (1, 22, 0)}));
    probe.tick();
    EXPECT_EQ (probe.slider ("Vibrato amount").getValue(), 0.0);

    learning.learnMenuFinished (LearnTarget::attack, TolvoEditor::forgetItem);
    EXPECT_EQ (processor->midiLearn.controllerOf (LearnTarget::attack), MidiLearn::noController);
    probe.chooseRowMenuItem (itemIdOf (probe.rowMenu(), "Learn MIDI controller"));
    EXPECT_EQ (processor->midiLearn.learning(), LearnTarget::modWheel);
}

// The slider follows whatever input blows: CC2 once the breath controller is chosen, while the wheel
// no longer moves it; with expression alone it shows the wheel's factor held at 1.
TEST_F (EditorBehaviour, ModWheelSliderFollowsTheChosenBreathSource)
{
    auto& slider = probe.slider ("Mod wheel (CC1)");
    processor->setBreathSource (BreathSource::breathCC2);
    play (*processor, midiOf ({juce::MidiMessage::controllerEvent (1, 2, 100),
                               juce::MidiMessage::controllerEvent (1, 1, 10)}));
    probe.tick();
    EXPECT_NEAR (slider.getValue(), 100.0 / 127.0, 0.0005);

    processor->setBreathSource (BreathSource::expressionOnly);
    probe.tick();
    EXPECT_EQ (slider.getValue(), 1.0);
}

// A right-click on the row, slider or caption, opens the pop-up and leaves the wheel where it was.
TEST_F (EditorBehaviour, RightClickOnTheModWheelRowOpensThePopUpWithoutMovingTheWheel)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "clicking the row needs a window on a display";

    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);

    for (const char* name : {"Mod wheel (CC1)", "Mod wheel (CC1) label"})
    {
        SCOPED_TRACE (name);
        const auto bounds = probe.bounds (name).toFloat();
        const auto press = [peer, bounds] (juce::ModifierKeys buttons)
        {
            peer->handleMouseEvent (
                juce::MouseInputSource::InputSourceType::mouse,
                bounds.getCentre().withX (bounds.getX() + 20.0f), buttons,
                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                juce::Time::currentTimeMillis());
        };

        // A menu still closing holds the mouse as a modal window does: wait until it has gone.
        const auto waitForModalState = [] (bool wanted)
        {
            for (int i = 0; i < 200; ++i)
            {
                if ((juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0) == wanted)
                    return;
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            }
        };

        press (juce::ModifierKeys::rightButtonModifier);
        press (juce::ModifierKeys());
        waitForModalState (true);
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
        waitForModalState (false);
        EXPECT_FLOAT_EQ (processor->modWheel.load(), 0.45f);
        EXPECT_NEAR (probe.slider ("Mod wheel (CC1)").getValue(), 0.45, 1.0e-9);
        EXPECT_EQ (processor->getBreathSource(), BreathSource::modWheel);
    }
    editor->removeFromDesktop();
}

// A right-click on a keyswitch group's title opens its "Learn MIDI controller" pop-up, in a window
// scaled or not; a right-click on the column beside the titles opens nothing.
TEST (EditorGroupTitles, RightClickOnATitleOpensItsPopUpAtEveryScale)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "clicking a title needs a window on a display";

    const auto waitForModalState = [] (bool wanted)
    {
        for (int i = 0; i < 200; ++i)
        {
            if ((juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0) == wanted)
                return;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
    };

    for (const double scale : {1.0, 2.0})
    {
        auto processor = makeProcessor();
        processor->parameters.state.setProperty ("editorScale", scale, nullptr);
        TolvoEditor editor (*processor);
        TolvoEditorProbe probe (editor);
        probe.freezeTimer();
        editor.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor.setVisible (true);
        auto* peer = editor.getPeer();
        ASSERT_NE (peer, nullptr);

        const auto rightClick = [peer, scale] (juce::Point<int> designPoint)
        {
            const auto at = designPoint.toFloat() * (float) scale;
            for (const auto buttons : {juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), juce::ModifierKeys()})
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                        juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        };

        for (const char* title : {"Type title", "Vibrato title", "Trills title"})
        {
            SCOPED_TRACE (::testing::Message() << title << " at " << scale);
            rightClick (probe.bounds (title).getCentre());
            waitForModalState (true);
            EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
            waitForModalState (false);
        }

        // Below the last button of the column: the panel, but no title.
        SCOPED_TRACE (::testing::Message() << "below the titles at " << scale);
        rightClick (probe.bounds ("Once").getBottomLeft() + juce::Point<int> (10, 20));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
        waitForModalState (false);
        editor.removeFromDesktop();
    }
}

// A window at rest barely wakes the program: after a second in which nothing it shows changed the
// timer polls a few times a second, and the first change brings back the full pace.
TEST_F (EditorBehaviour, TimerRestsWhileNothingChangesAndWakesAtTheFirstChange)
{
    probe.runTimer();
    const int busy = probe.timerInterval();
    for (int t = 0; t < 20; ++t)
        probe.tick();
    EXPECT_GE (probe.timerInterval(), 3 * busy);

    processor->vibratoAmount = 1.8f;
    probe.tick();
    EXPECT_EQ (probe.timerInterval(), busy);
    EXPECT_NEAR (probe.slider ("Vibrato amount").getValue(), 1.8, 1e-6);
    probe.freezeTimer();
}

namespace
{
// Counts the repaints a component asks for: the framework hands them to the component's cached image
// before passing them on. This one keeps no image and paints the component as it paints itself.
struct RepaintCounter : juce::CachedComponentImage
{
    explicit RepaintCounter (juce::Component& counted) : component (counted) {}
    void paint (juce::Graphics& g) override { component.paintEntireComponent (g, false); }
    bool invalidateAll() override { return ++count > 0; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++count > 0; }
    void releaseResources() override {}

    juce::Component& component;
    int count = 0;
};
} // namespace

// At rest the spectrum view and the keyboard stop their own timers and only the editor's slow look
// runs. A note arriving as MIDI input, on the audio device's thread, wakes both at the next look: the
// view analyses and repaints, the keyboard draws the key down and, after the note-off, up; and once
// nothing new arrives both settle and sleep again.
TEST_F (EditorBehaviour, RestingViewsWakeAndRepaintForANoteAfterTheRest)
{
    auto& view = probe.spectrumView();
    auto& keyboard = probe.keyboard();
    const auto settle = [&]
    {
        for (int i = 0; i < 300 && !view.isResting(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        for (int t = 0; t < 10; ++t)
            probe.tick();
    };
    settle();
    ASSERT_TRUE (view.isResting());
    ASSERT_FALSE (keyboard.isRedrawing());

    auto* viewRepaints = new RepaintCounter (view);
    auto* keyboardRepaints = new RepaintCounter (keyboard);
    view.setCachedComponentImage (viewRepaints);
    keyboard.setCachedComponentImage (keyboardRepaints);
    const auto playFromDevice = [&] (const juce::MidiMessage& message)
    {
        std::thread device ([&] { play (*processor, midiOf ({message}), 9600); });
        device.join();
        viewRepaints->count = keyboardRepaints->count = 0;
        probe.tick();
        for (int i = 0; i < 30 && keyboardRepaints->count == 0; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    };

    playFromDevice (juce::MidiMessage::noteOn (1, 60, 0.8f));
    EXPECT_FALSE (view.isResting()) << "the sound wakes the view";
    EXPECT_GT (viewRepaints->count, 0) << "and the view draws it";
    EXPECT_TRUE (keyboard.isRedrawing());
    EXPECT_GT (keyboardRepaints->count, 0) << "the key is drawn down";

    playFromDevice (juce::MidiMessage::noteOff (1, 60));
    EXPECT_GT (keyboardRepaints->count, 0) << "the key is drawn up";

    // Once no new samples arrive the curves settle (the view's own ticks, run here at once), and with
    // them the view and the keyboard go back to sleep.
    viewRepaints->count = 0;
    for (int t = 0; t < 5000 && !view.isResting(); ++t)
        view.timerCallback();
    EXPECT_GT (viewRepaints->count, 0) << "the view draws its curves settling";
    settle();
    EXPECT_TRUE (view.isResting());
    EXPECT_FALSE (keyboard.isRedrawing());

    view.setCachedComponentImage (nullptr);
    keyboard.setCachedComponentImage (nullptr);
}

// Dragging the window scales the editor within 75 % to 200 % of its design size and never bends its
// proportions; the scale outlives the spectrum switch and travels with the state to the next editor.
TEST (EditorScale, ResizingKeepsProportionsAndTheScaleComesBackWithTheState)
{
    auto processor = makeProcessor();
    auto editor = std::make_unique<TolvoEditor> (*processor);
    ASSERT_TRUE (editor->isResizable());

    struct Request
    {
        int width, height;
        int expectedWidth; // 0: anything within the limits
    };
    const Request requests[] = {{1620, 1035, 1620}, {3000, 3000, 2160}, {400, 200, 810},
                                {1300, 500, 0},     {900, 1300, 0},     {1080, 690, 1080}};
    for (const auto& request : requests)
    {
        SCOPED_TRACE (std::to_string (request.width) + " x " + std::to_string (request.height));
        editor->setBoundsConstrained ({0, 0, request.width, request.height});
        const int width = editor->getWidth(), height = editor->getHeight();
        if (request.expectedWidth != 0)
        {
            EXPECT_NEAR (width, request.expectedWidth, 1);
        }
        EXPECT_GE (width, 810);
        EXPECT_LE (width, 2160);
        // The height follows the width at 690 / 1080, to the pixel.
        EXPECT_NEAR (height, width * 690.0 / 1080.0, 1.0);
    }

    editor->setBoundsConstrained ({0, 0, 1620, 1035});
    ASSERT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1620, 1035));
    editor->setSpectrumVisible (false);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1620, 588));
    // A drag of the bottom edge alone: the width follows, in the switch's new proportions, up to 200 %.
    editor->setBoundsConstrained ({0, 0, 1620, 900});
    EXPECT_EQ (editor->getWidth(), 2160);
    EXPECT_EQ (editor->getHeight(), 784);
    editor->setSpectrumVisible (true);
    EXPECT_EQ (editor->getWidth(), 2160);
    EXPECT_EQ (editor->getHeight(), 1380);
    editor->setBoundsConstrained ({0, 0, 1620, 1035});
    ASSERT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1620, 1035));

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    editor.reset();
    processor = makeProcessor();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    editor = std::make_unique<TolvoEditor> (*processor);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1620, 1035));
}

// A state that never scaled is left as it was by opening an editor, and a scale from a damaged or
// foreign state that is not a number from 0.75 to 2 opens the editor at its design size.
TEST (EditorScale, OnlyAScaleInRangeIsTaken)
{
    {
        auto processor = makeProcessor();
        juce::MemoryBlock before, after;
        processor->getStateInformation (before);
        {
            TolvoEditor editor (*processor);
            EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 1080, 690));
        }
        processor->getStateInformation (after);
        EXPECT_EQ (before, after);
    }

    struct Case
    {
        const char* stored;
        int width;
    };
    for (const auto& c : {Case{"0.75", 810}, Case{"2", 2160}, Case{"1.25", 1350}, Case{"0.7", 1080},
                          Case{"2.01", 1080}, Case{"-1", 1080}, Case{"abc", 1080}, Case{"1.5.2", 1080},
                          Case{"1e0", 1080}, Case{"nan", 1080}, Case{"", 1080}})
    {
        SCOPED_TRACE (std::string ("editorScale \"") + c.stored + "\"");
        auto processor = makeProcessor();
        processor->parameters.state.setProperty ("editorScale", c.stored, nullptr);
        TolvoEditor editor (*processor);
        EXPECT_EQ (editor.getWidth(), c.width);
        EXPECT_NEAR (editor.getHeight(), c.width * 690.0 / 1080.0, 1.0);
    }
}
