#include "editor/TolvoEditor.h"

#include "editor/InstrumentChange.h"

#include "editor/BuildInfo.h"
#include "editor/InterfaceTypeface.h"
#include "spectrum/Palette.h"

#include <algorithm>

namespace
{
constexpr int timerHz = 15;

// After a second in which nothing the editor shows has changed it polls five times a second, and
// returns to its full pace at the first change it sees. These slow looks are the only ones while the
// window rests: the spectrum view and the keyboard sleep, and a sound or a key found here wakes them,
// so the first note after a rest shows within a fifth of a second.
constexpr int restingTimerHz = 5;
// Counted in ticks at the full pace, so 15 ticks at 15 Hz make the one second; tied to timerHz so
// that the second holds if the pace changes.
constexpr int ticksBeforeResting = timerHz;

// The keyboard runs from the lowest keyswitch (C1) to C6; 36 white keys fill its width.
constexpr int lowestKey = 24;
// Five octaves of seven white keys and the C on top: (84 - 24) / 12 * 7 + 1 = 36. A change to
// either end key needs whiteKeyCount changed with it, or the keys no longer fill the keyboard's
// width.
constexpr int highestKey = 84;
constexpr float whiteKeyCount = 36.0f;

constexpr const char* spectrumVisibleProperty = "spectrumVisible";
constexpr const char* editorScaleProperty = "editorScale";

RingTap ringTapOf (const TolvoProcessor& processor)
{
    return {processor.synthRing, processor.synthRingCount, processor.referenceRing, processor.referenceRingCount,
            processor.currentSampleRate};
}
} // namespace

TolvoEditor::TolvoEditor (TolvoProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit), processorRef (processorToEdit),
      controls (std::make_shared<ProcessorControls> (processorToEdit)), learnMenu (processorToEdit.midiLearn),
      showReferencePanel (processorToEdit.wrapperType == juce::AudioProcessor::wrapperType_Standalone &&
                          isDevBuild()),
      header (versionLine (processorToEdit.wrapperType, isDevBuild())),
      sound (processorToEdit.parameters, controlHistory, learnMenu),
      settings (controls, controlHistory, learnMenu, [this] { showBreathResponse(); }),
      keyswitches (controls, controlHistory, learnMenu), spectrumView (ringTapOf (processorToEdit)),
      transport (processorToEdit.referencePlayer, *controls, processorToEdit.parameters, learnMenu,
                 showReferencePanel),
      keyboard (processorToEdit.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    InterfaceTypeface::apply();
    setLookAndFeel (&mainLookAndFeel);

    for (auto* panel : std::initializer_list<juce::Component*>{&header, &sound, &settings, &keyswitches})
        addAndMakeVisible (panel);
    addAndMakeVisible (spectrumView);
    addAndMakeVisible (transport);
    addKeyboard();

    header.instrumentSelector().onChoose = [this] (const Instrument& instrument)
    {
        juce::String reason;
        if (!InstrumentChange::choose (processorRef, instrument, controlHistory.history(), &reason))
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Instrument not chosen",
                                                    "The instrument was refused: " + reason);
        showChosenInstrument();
    };
    showChosenInstrument();

    spectrumButton.setToggleState (isSpectrumVisible(), juce::dontSendNotification);
    spectrumButton.onClick = [this] { setSpectrumVisible (spectrumButton.getToggleState()); };
    addAndMakeVisible (spectrumButton);

    spectrumView.setVisible (isSpectrumVisible());

    keyboard.setTooltip (juce::String::fromUTF8 (
        "Click or drag to play: a key's loudness follows where you click on it, softer toward its back, "
        "louder toward its front. The computer keys A W S E D F T G Y H U J K O L P play too, from C5. "
        "C1 to B1 are the keyswitches."));
    spectrumButton.setTooltip ("Shows or hides the spectra: the instrument in orange, the reference recording in blue.");

    // Tooltips show in the editor's own window, in a host as in the application. The tooltip window
    // looks at the mouse eight times a second, so it is there only while the mouse moves over the
    // editor and a few seconds after: a window at rest is not woken for it.
    addMouseListener (this, true);

    // The controls built their text boxes before they had a parent; let them rebuild with the
    // editor's colours (white text, no outline).
    sendLookAndFeelChange();

    const double scale = storedScale();
    setSize (juce::roundToInt (editorWidth * scale), juce::roundToInt (designHeight() * scale));
    setResizable (true, false);
    updateSizeLimits();
    sizeSettled = true;

    startTimerHz (timerHz);
}

void TolvoEditor::mouseEnter (const juce::MouseEvent&)
{
    mouseSeen();
}

void TolvoEditor::mouseMove (const juce::MouseEvent&)
{
    mouseSeen();
}

void TolvoEditor::mouseExit (const juce::MouseEvent&)
{
    if (!isMouseOver (true))
        tooltipWindow.reset();
}

void TolvoEditor::mouseSeen()
{
    lastMouseMs = juce::Time::getMillisecondCounter();
    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this);
}

TolvoEditor::~TolvoEditor()
{
    // The look-and-feel is a member too: no component may still point at it when it goes.
    setLookAndFeel (nullptr);
}

// Hands out a raw pointer, so the caller takes ownership of the new editor.
juce::AudioProcessorEditor* TolvoEditor::create (TolvoProcessor& processor)
{
    return new TolvoEditor (processor);
}

void TolvoEditor::addKeyboard()
{
    // The range runs over 24 to 84, both ends included. The key width set next is only a starting
    // value, since resized replaces it with one that fits the actual width.
    keyboard.setAvailableRange (lowestKey, highestKey);
    keyboard.setKeyWidth (26.0f);
    keyboard.setOctaveForMiddleC (4); // note 24 is C1, as the keyswitch names say
    keyboard.setLowestVisibleKey (lowestKey);
    addAndMakeVisible (keyboard);
}

bool TolvoEditor::isSpectrumVisible() const
{
    // A state without the property, such as a fresh one, shows the spectrum.
    return (bool) processorRef.parameters.state.getProperty (spectrumVisibleProperty, true);
}

void TolvoEditor::setSpectrumVisible (bool visible)
{
    processorRef.parameters.state.setProperty (spectrumVisibleProperty, visible, nullptr);
    spectrumView.setVisible (visible);
    spectrumButton.setToggleState (visible, juce::dontSendNotification);
    // Sized before the limits change, so the new proportions are not forced onto the old size.
    const double scale = getEditorScale();
    setSize (juce::roundToInt (editorWidth * scale), juce::roundToInt (designHeight() * scale));
    updateSizeLimits();
}

int TolvoEditor::designHeight() const
{
    return isSpectrumVisible() ? heightWithSpectrum : heightWithoutSpectrum;
}

double TolvoEditor::storedScale() const
{
    // A state from elsewhere may hold anything here: what is not a number in range is the design size.
    const auto text = processorRef.parameters.state.getProperty (editorScaleProperty).toString().trim();
    if (text.isEmpty() || !text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.'))
        return 1.0;
    const double scale = text.getDoubleValue();
    return (scale >= smallestScale && scale <= largestScale) ? scale : 1.0;
}

double TolvoEditor::getEditorScale() const
{
    if (getWidth() <= 0)
        return storedScale();
    return std::clamp ((double) getWidth() / editorWidth, smallestScale, largestScale);
}

void TolvoEditor::updateSizeLimits()
{
    // The window keeps the editor's proportions while it is dragged; the switch changes them. The
    // proportions come first: new limits put the present size through the constrainer at once.
    const int height = designHeight();
    if (auto* sizeConstrainer = getConstrainer())
        sizeConstrainer->setFixedAspectRatio ((double) editorWidth / height);
    setResizeLimits (juce::roundToInt (editorWidth * smallestScale), juce::roundToInt (height * smallestScale),
                     juce::roundToInt (editorWidth * largestScale), juce::roundToInt (height * largestScale));
}

void TolvoEditor::showBreathResponse()
{
    if (breathResponseWindow == nullptr)
    {
        breathResponseWindow = std::make_unique<BreathResponseWindow> (*controls);
        breathResponseWindow->centreAroundComponent (this, breathResponseWindow->getWidth(),
                                                     breathResponseWindow->getHeight());
    }
    breathResponseWindow->setVisible (true);
    breathResponseWindow->toFront (true);
}

TolvoEditor::PolledState TolvoEditor::pollProcessor() const
{
    const auto& player = processorRef.referencePlayer;
    return {player.transport.getCurrentPosition(),
            player.transport.getLengthInSeconds(),
            player.transport.isPlaying(),
            controls->demoState(),
            player.loopStart.load(),
            player.loopEnd.load(),
            player.loopEnabled.load(),
            transport.referenceText(),
            controls->currentArticulation(),
            {controls->breathWheel(), controls->sliderValue (SettingsSlider::vibratoAmount),
             controls->sliderValue (SettingsSlider::vibratoSpeed), controls->sliderValue (SettingsSlider::trillSpeed)}};
}

// Compares this tick's snapshot with the last one and picks the interval: 15 equal ticks in a row
// lead to 200 ms, and the first difference leads back to 66 ms. A playing recording moves the
// position and so holds the full pace.
void TolvoEditor::paceTimer()
{
    auto now = pollProcessor();
    const bool changed = !(now == lastPolled);
    lastPolled = std::move (now);

    // A stopped timer stays stopped: the pace only changes while it runs.
    if (changed)
    {
        // The interval test uses the same whole-number division as startTimerHz, 1000 / 15 = 66.
        // It keeps a timer already at full pace from being restarted at each change, which would
        // put off its next tick.
        unchangedTicks = 0;
        if (isTimerRunning() && getTimerInterval() != 1000 / timerHz)
            startTimerHz (timerHz);
    }
    else if (++unchangedTicks == ticksBeforeResting && isTimerRunning())
    {
        // The count is tested for equality, so this runs once per rest; further quiet ticks count
        // past 15 and leave the slow timer undisturbed.
        startTimerHz (restingTimerHz);
    }
}

void TolvoEditor::wakeRestingViews()
{
    // A resting view is given one look by hand, on the editor's tick. It has to come before the
    // keyboard's turn: isResting is asked again below, so a sound found here wakes both in the
    // same tick.
    if (spectrumView.isResting())
        spectrumView.timerCallback();
    keyboard.followActivity (!spectrumView.isResting());
}

void TolvoEditor::timerCallback()
{
    if (tooltipWindow != nullptr && juce::Time::getMillisecondCounter() - lastMouseMs > tooltipsStayMs)
        tooltipWindow.reset();
    paceTimer();
    wakeRestingViews();
    transport.refresh();
    settings.refresh();
    keyswitches.refresh();

    // A scale or map loaded from the menu, or a restored state, names its tuning in the header.
    const auto& tuning = processorRef.tuning();
    header.setTuningLine (tuning.isEqualTemperament() ? juce::String() : "Tuning: " + tuning.name);
    // A host's program, an undo or a restored state may have chosen another instrument.
    showChosenInstrument();
}

void TolvoEditor::showChosenInstrument()
{
    const auto& profile = processorRef.toneProfile();
    header.instrumentSelector().showChosen (
        processorRef.chosenInstrument(),
        profile.has_value() ? juce::String::fromUTF8 (profile->name.data(), (int) profile->name.size())
                            : juce::String (Instrument::defaultName));
}

void TolvoEditor::resized()
{
    // Every child is laid out at the design size and drawn through the same scale.
    const double scale = getEditorScale();
    const auto transform = scale == 1.0 ? juce::AffineTransform() : juce::AffineTransform::scale ((float) scale);
    for (auto* child : getChildren())
        child->setTransform (transform);
    // Kept only when the player changed it, so a state that never scaled stays as it was.
    if (sizeSettled && std::abs (scale - storedScale()) > 1.0 / editorWidth)
        processorRef.parameters.state.setProperty (editorScaleProperty, juce::String (scale, 4), nullptr);

    auto area = juce::Rectangle<int> (editorWidth, designHeight()).reduced (12);

    keyswitches.setBounds (area.removeFromLeft (128));
    area.removeFromLeft (8);

    auto top = area.removeFromTop (136);
    const int topWidth = top.getWidth();
    settings.setBounds (top.removeFromLeft (std::clamp ((topWidth - 254) / 2, 0, topWidth)));
    top.removeFromLeft (8);
    sound.setBounds (top.removeFromLeft (246));
    top.removeFromLeft (8);
    header.setBounds (top);

    spectrumButton.setBounds (settings.getX(), settings.getBottom() + 4, 110, 24);

    // The band under the panels holds only the spectrum switch, placed above.
    area.removeFromTop (8);
    area.removeFromTop (56);

    keyboard.setBounds (area.removeFromBottom (116));
    keyboard.setKeyWidth ((float) keyboard.getWidth() / whiteKeyCount);
    area.removeFromBottom (6);

    // A hidden transport row takes no room.
    if (showReferencePanel)
        transport.setBounds (area.removeFromBottom (TransportPanel::rowHeight + TransportPanel::referenceLineHeight));

    spectrumView.setBounds (area);
}

void TolvoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::backgroundColour));
}
