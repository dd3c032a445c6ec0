// The "Wind controller" submenu of the "Mod wheel (CC1)" row: choosing a set-up sets the breath source
// and the wind settings together and ticks it; a value moved by hand afterwards ticks "Custom", which
// cannot itself be chosen; "None (mod wheel)" brings back the defaults.

#include "EditorProbe.h"

#include <string>
#include <vector>

namespace
{
struct WindMenuItem
{
    std::string text;
    bool ticked;
    bool enabled;
    int id;
};

class WindControllerMenuTest : public ::testing::Test
{
protected:
    // The submenu as the row's pop-up holds it, separators left out.
    std::vector<WindMenuItem> windMenu() const
    {
        std::vector<WindMenuItem> items;
        const auto rowMenu = probe.rowMenu();
        for (juce::PopupMenu::MenuItemIterator row (rowMenu); row.next();)
            if (row.getItem().text == "Wind controller" && row.getItem().subMenu != nullptr)
                for (juce::PopupMenu::MenuItemIterator it (*row.getItem().subMenu); it.next();)
                    if (!it.getItem().isSeparator)
                        items.push_back ({it.getItem().text.toStdString(), it.getItem().isTicked,
                                          it.getItem().isEnabled, it.getItem().itemID});
        return items;
    }

    std::vector<std::string> tickedItems() const
    {
        std::vector<std::string> ticked;
        for (const auto& item : windMenu())
            if (item.ticked)
                ticked.push_back (item.text);
        return ticked;
    }

    void choose (const std::string& text)
    {
        for (const auto& item : windMenu())
            if (item.text == text)
                return probe.chooseRowMenuItem (item.id);
        FAIL() << "no item " << text;
    }

    std::unique_ptr<TolvoProcessor> processor = makeProcessor();
    std::unique_ptr<TolvoEditor> editor = std::make_unique<TolvoEditor> (*processor);
    TolvoEditorProbe probe{*editor};
};

using Texts = std::vector<std::string>;
} // namespace

TEST_F (WindControllerMenuTest, ListsTheSetUpsAndChoosingOneSetsSourceAndSettingsAndTicksIt)
{
    Texts texts;
    for (const auto& item : windMenu())
        texts.push_back (item.text);
    EXPECT_EQ (texts, (Texts{"None (mod wheel)", "Breath on CC2", "Breath on CC11",
                             "Breath as channel pressure", "B\xe2\x99\xad fingering (breath on CC2)",
                             "E\xe2\x99\xad fingering (breath on CC2)", "Custom"}));
    EXPECT_EQ (tickedItems(), Texts{"None (mod wheel)"});

    // Backwards through the table, so each choice differs from the one before it.
    for (auto setup = windSetups.rbegin(); setup != windSetups.rend(); ++setup)
    {
        SCOPED_TRACE (setup->word);
        choose (setup->menuText);
        EXPECT_EQ (processor->getBreathSource(), setup->source);
        EXPECT_EQ (processor->windSettings(), setup->settings);
        EXPECT_EQ (tickedItems(), Texts{setup->menuText});
    }

    choose ("None (mod wheel)");
    EXPECT_EQ (processor->getBreathSource(), BreathSource::modWheel);
    EXPECT_EQ (processor->windSettings(), WindSettings{});
    EXPECT_EQ (tickedItems(), Texts{"None (mod wheel)"});
}

// Whatever the settings came to, exactly one item describes them; "Custom" is never a choice.
TEST_F (WindControllerMenuTest, ASettingChangedByHandTicksCustomOrTheSetUpItNowEquals)
{
    const auto* breathOnCC2 = windSetupNamed ("cc2");
    ASSERT_NE (breathOnCC2, nullptr);
    ProcessorControls settings (*processor);
    BreathResponseView view (settings);
    BreathResponseViewProbe viewProbe (view);

    choose (breathOnCC2->menuText);
    viewProbe.slider ("Bend range").setValue (7.0, juce::sendNotificationSync);
    EXPECT_EQ (processor->bendRange.load(), 7.0f);
    EXPECT_EQ (tickedItems(), Texts{"Custom"});

    const auto custom = windMenu().back();
    EXPECT_FALSE (custom.enabled);
    const auto before = processor->windSettings();
    probe.chooseRowMenuItem (custom.id);
    EXPECT_EQ (processor->windSettings(), before);

    // A whole tone down by hand is what the B-flat set-up holds.
    viewProbe.slider ("Bend range").setValue (2.0, juce::sendNotificationSync);
    viewProbe.slider ("Semitones").setValue (-2.0, juce::sendNotificationSync);
    EXPECT_EQ (tickedItems(), Texts{"B\xe2\x99\xad fingering (breath on CC2)"});

    // The default settings with another breath source are not the defaults either.
    choose ("None (mod wheel)");
    processor->setBreathSource (BreathSource::aftertouch);
    EXPECT_EQ (tickedItems(), Texts{"Custom"});
}

// A breath ceiling the fit found is the instrument's: choosing any set-up, or going back to the mod
// wheel, keeps it (it was once reset to full without a word), and the set-up chosen is still ticked.
TEST_F (WindControllerMenuTest, ChoosingASetUpKeepsAFittedBreathCeiling)
{
    auto fitted = processor->windSettings();
    fitted.response.ceiling = 0.72f;
    processor->setWindSettings (fitted);
    for (const auto& setup : windSetups)
    {
        SCOPED_TRACE (setup.word);
        choose (setup.menuText);
        EXPECT_EQ (processor->getBreathSource(), setup.source);
        EXPECT_FLOAT_EQ (processor->windSettings().response.ceiling, 0.72f);
        auto expected = setup.settings;
        expected.response.ceiling = 0.72f;
        EXPECT_EQ (processor->windSettings(), expected);
        EXPECT_EQ (tickedItems(), Texts{setup.menuText});
    }
    choose ("None (mod wheel)");
    EXPECT_FLOAT_EQ (processor->windSettings().response.ceiling, 0.72f);
    EXPECT_EQ (tickedItems(), Texts{"None (mod wheel)"});
}
