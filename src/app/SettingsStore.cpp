#include "app/SettingsStore.h"

#include "io/CheckedFileWriter.h"
#include "io/SettingsFileReader.h"
#include "io/XmlGate.h"

SettingsStore::SettingsStore (juce::File fileToWrite, const juce::StringPairArray& values, bool canWrite,
                              Saving whenToSave, int millisecondsBeforeSaving)
    : file (std::move (fileToWrite)),
      writable (canWrite),
      saving (whenToSave),
      delayMs (millisecondsBeforeSaving),
      // A damaged file is replaced by a good one on the way out even if nothing changes.
      needsWriting (whenToSave == Saving::onRequestOnly)
{
    getAllProperties().addArray (values);
}

SettingsStore::~SettingsStore()
{
    stopTimer();
}

bool SettingsStore::saveIfNeeded()
{
    stopTimer();
    if (!writable || !needsWriting)
        return true;
    if (!write())
        return false;
    needsWriting = false;
    return true;
}

void SettingsStore::propertyChanged()
{
    needsWriting = true;
    if (saving == Saving::afterEachChange)
        startTimer (delayMs);
}

void SettingsStore::timerCallback()
{
    // A failed write here is tried again, and said, when the program quits.
    saveIfNeeded();
}

bool SettingsStore::write()
{
    // The layout the framework's own properties file writes: one VALUE per key, an XML value as a
    // child element, anything else as text. Every value here was written by the program or rebuilt by
    // the settings door, so it is read back through the door, never through the framework's reader.
    juce::XmlElement document (SettingsFileReader::rootTag);
    const auto& values = getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* entry = document.createNewChildElement (SettingsFileReader::valueTag);
        entry->setAttribute (SettingsFileReader::nameAttribute, values.getAllKeys()[i]);

        const auto& value = values.getAllValues()[i];
        std::unique_ptr<juce::XmlElement> asXml;
        if (value.startsWithChar ('<'))
        {
            const auto utf8 = value.toStdString();
            asXml = XmlGate::parse (utf8.data(), utf8.size(), XmlGate::settingsLimits, XmlGate::StrayText::refuse);
        }
        if (asXml != nullptr)
            entry->addChildElement (asXml.release());
        else
            entry->setAttribute (SettingsFileReader::valueAttribute, value);
    }
    const auto text = document.toString();
    std::string problem;
    if (CheckedFileWriter::replace (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), problem))
        return true;
    lastProblem = problem;
    return false;
}
