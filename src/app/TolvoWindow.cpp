#include "app/TolvoWindow.h"

#include "app/TolvoStandaloneApp.h"
#include "editor/BuildInfo.h"
#include "processor/TolvoProcessor.h"

#include <BinaryData.h>

TolvoWindow::HolderHandOver TolvoWindow::createHolder (juce::PropertySet* settings)
{
#if JUCE_MAJOR_VERSION >= 8
    return std::make_unique<juce::StandalonePluginHolder> (
        settings, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(),
        false);
#else
    return {settings};
#endif
}

TolvoWindow::TolvoWindow (const juce::String& title, juce::Colour backgroundColour, HolderHandOver holder)
#if JUCE_MAJOR_VERSION >= 8
    : juce::StandaloneFilterWindow (title, backgroundColour, std::move (holder))
#else
    : juce::StandaloneFilterWindow (title, backgroundColour, holder.settings, false, juce::String(), nullptr,
                                    juce::Array<PluginInOuts>(), false)
#endif
{
    // The editor's own size, taken before the menu bar below squeezes the content.
    int editorWidth = 0;
    int editorHeight = 0;
    if (auto* processor = getAudioProcessor())
        if (auto* editor = processor->getActiveEditor())
        {
            editorWidth = editor->getWidth();
            editorHeight = editor->getHeight();
        }

    // The menu bar takes over the commands of the framework's "Options" button.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == "Options")
                button->setVisible (false);

    setUsingNativeTitleBar (true);

    // The document window draws this icon in its own title bar; the system's title bar and task bar
    // take theirs from the window itself.
    const auto icon =
        juce::ImageCache::getFromMemory (BinaryData::Tolvoicon_png, BinaryData::Tolvoicon_pngSize);
    setIcon (icon);
    if (auto* peer = getPeer())
        peer->setIcon (icon);

    setMenuBar (this, 0);

    // The area under the menu bar is exactly the editor.
    if (editorWidth > 0 && editorHeight > 0)
        setContentComponentSize (editorWidth, editorHeight);
}

TolvoWindow::~TolvoWindow()
{
    // The menu bar must not outlive its model, which goes before the window's bases.
    setMenuBar (nullptr);
}

void TolvoWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

juce::StringArray TolvoWindow::getMenuBarNames()
{
    return {"File", "Edit", "View", "Tools", "Help"};
}

juce::PopupMenu TolvoWindow::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    // The tick is read afresh each time the menu opens: the editor's own switch may have moved it.
    const auto* editor = getEditor();
    const auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    return createMenu (topLevelMenuIndex, isDevBuild(), editor == nullptr || editor->isSpectrumVisible(),
                       processor != nullptr ? processor->getBreathSource() : BreathSource::modWheel);
}

void TolvoWindow::menuItemSelected (int menuItemID, int)
{
    const int breathIndex = menuItemID - firstBreathSourceItem;
    if (breathIndex >= 0 && breathIndex < (int) breathSourceTable.size())
    {
        if (auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor()))
            processor->setBreathSource (breathSourceTable[(size_t) breathIndex].source);
        return;
    }

    switch (menuItemID)
    {
        case loadReferenceItem:
            if (auto* editor = getEditor())
                editor->chooseReferenceFile();
            break;
        case saveStateItem:
            pluginHolder->askUserToSaveState ({});
            break;
        case loadStateItem:
            pluginHolder->askUserToLoadState ({});
            break;
        case exitItem:
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
            break;
        case allNotesOffItem:
            // Note-offs for every held key of every channel, delivered with the next audio block.
            if (auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor()))
                processor->keyboardState.allNotesOff (0);
            break;
        case resetStateItem:
            resetToDefaultState();
            break;
        case spectrumItem:
            if (auto* editor = getEditor())
                editor->setSpectrumVisible (!editor->isSpectrumVisible());
            break;
        case audioSettingsItem:
            pluginHolder->showAudioSettingsDialog();
            break;
        case aboutItem:
            showAboutBox();
            break;
        default:
            break;
    }
}

TolvoEditor* TolvoWindow::getEditor() const
{
    if (auto* processor = getAudioProcessor())
        return dynamic_cast<TolvoEditor*> (processor->getActiveEditor());
    return nullptr;
}

juce::PopupMenu TolvoWindow::createMenu (int menuIndex, bool devBuild, bool spectrumTicked,
                                         BreathSource breathSource)
{
    juce::PopupMenu menu;
    switch (menuIndex)
    {
        case 0:
            if (devBuild)
            {
                menu.addItem (loadReferenceItem, "Load reference recording...");
                menu.addSeparator();
            }
            menu.addItem (saveStateItem, "Save current state...");
            menu.addItem (loadStateItem, "Load a saved state...");
            menu.addSeparator();
            menu.addItem (exitItem, "Exit");
            break;
        case 1:
            menu.addItem (allNotesOffItem, "All notes off");
            menu.addSeparator();
            menu.addItem (resetStateItem, "Reset to default state");
            break;
        case 2:
            menu.addItem (spectrumItem, "Spectrum", true, spectrumTicked);
            break;
        case 3:
            menu.addItem (audioSettingsItem, "Audio/MIDI settings...");
            menu.addSubMenu ("Breath source",
                             TolvoEditor::createBreathSourceMenu (breathSource, firstBreathSourceItem));
            break;
        case 4:
            menu.addItem (aboutItem, "About Tolvo");
            break;
        default:
            break;
    }
    return menu;
}

void TolvoWindow::showAboutBox()
{
    auto text = TolvoStandaloneApp::aboutMessage();
    if (auto* app = dynamic_cast<TolvoStandaloneApp*> (juce::JUCEApplicationBase::getInstance()))
        text = app->aboutText();
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "About Tolvo", text,
                                            juce::String(), nullptr, nullptr);
}
