#include "processor/StateReader.h"

#include "processor/Instrument.h"
#include "processor/PlayerSettingsXml.h"
#include "processor/ToneProfileXml.h"
#include "io/StateBlobReader.h"
#include "io/XmlGate.h"

namespace
{
// The editor's switch for the spectrum, a property of the tree's root.
constexpr const char* spectrumVisibleProperty = "spectrumVisible";
// The chosen instrument's name, on the state's root beside the parameters.
constexpr const char* instrumentProperty = "instrument";

std::optional<StateReader::CheckedState> refuse (juce::String* reason, const juce::String& why)
{
    if (reason != nullptr)
        *reason = why;
    return std::nullopt;
}
} // namespace

std::optional<StateReader::CheckedState> StateReader::read (const void* data, int sizeInBytes, juce::String* reason)
{
    auto document = StateBlobReader::read (data, sizeInBytes, juce::String (rootTag), reason);
    if (!document.has_value())
        return std::nullopt;
    const auto& xml = *document->xml;

    // The player's settings are read here, whole, so a state refused for a bad value is refused
    // before anything changes.
    CheckedState state;
    if (auto settings = PlayerSettingsXml::read (xml, reason))
        state.settings = std::move (*settings);
    else
        return std::nullopt;

    // At most one tone profile, read whole; it lives beside the parameters, not in their tree.
    int profiles = 0;
    for (const auto* child : xml.getChildWithTagNameIterator (ToneProfileXml::tag))
    {
        if (++profiles > 1)
            return refuse (reason, "it holds more than one tone profile");
        juce::String why;
        state.toneProfile = ToneProfileXml::read (*child, &why);
        if (!state.toneProfile.has_value())
            return refuse (reason, "its tone profile is refused: " + why);
    }

    state.tree = document->tree;
    for (auto child = state.tree.getChildWithName (ToneProfileXml::tag); child.isValid();
         child = state.tree.getChildWithName (ToneProfileXml::tag))
        state.tree.removeChild (child, nullptr);
    if (state.tree.hasProperty (instrumentProperty))
    {
        const auto name = state.tree.getProperty (instrumentProperty).toString();
        if (!Instrument::isValidName (name.toStdString()))
            return refuse (reason, "its instrument name \"" + name.substring (0, 40) + "\" is not one an instrument can have");
    }
    if (state.tree.hasProperty (spectrumVisibleProperty))
    {
        const auto visible = XmlGate::readSwitch (state.tree.getProperty (spectrumVisibleProperty).toString());
        if (!visible.has_value())
            return refuse (reason, "spectrumVisible is neither 0 nor 1");
        state.tree.setProperty (spectrumVisibleProperty, *visible, nullptr);
    }
    return state;
}
