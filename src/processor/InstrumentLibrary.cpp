/*
 * Joins the instruments built into the program with those read from the player's folder, and makes
 * every change to that folder. The built-in ones are parsed once and shared, while the folder is
 * scanned again on each call to list(). The lookups go through list(), and saving, renaming and
 * removing go through the lookups, so each acts on what the folder holds at that moment. Names are
 * the keys: they are compared without regard to case, and the first instrument to claim a name
 * keeps it.
 */
#include "processor/InstrumentLibrary.h"

#include "FactoryInstrumentFiles.h"
#include "processor/InstrumentFile.h"

#include <algorithm>

namespace
{
// Returns false so that a caller can store its reason and fail in one return statement; a null
// `reason` means the caller does not want the text.
bool refuse (juce::String* reason, const juce::String& why)
{
    if (reason != nullptr)
        *reason = why;
    return false;
}

juce::String nameOf (const Instrument& instrument)
{
    return juce::String::fromUTF8 (instrument.name.data(), (int) instrument.name.size());
}

struct Factory
{
    std::vector<Instrument> instruments;
    juce::StringArray refusals;
};

// The function-local static is built by the first caller, and the language makes other threads
// wait until it is complete. After that it is not changed, so the references handed out stay valid
// until the program ends.
const Factory& loadFactory()
{
    static const Factory factory = []
    {
        Factory made;
        // The built-in instrument has to go in first: list() gives Origin::builtIn to the first
        // element, and a factory file that takes its name is then the one refused.
        made.instruments.push_back (Instrument::builtIn());
        for (int i = 0; i < FactoryInstrumentFiles::namedResourceListSize; ++i)
        {
            const char* resource = FactoryInstrumentFiles::namedResourceList[i];
            int size = 0;
            const char* data = FactoryInstrumentFiles::getNamedResource (resource, size);
            juce::String why;
            auto instrument = InstrumentFile::parse (data, (std::size_t) size, &why);
            // Compares only with those accepted so far, so of two factory files with one name the
            // earlier in the resource list stays. The has_value() test must come first, because
            // the lambda dereferences the instrument.
            const bool clash = instrument.has_value() &&
                               std::any_of (made.instruments.begin(), made.instruments.end(),
                                            [&] (const Instrument& other)
                                            { return nameOf (other).equalsIgnoreCase (nameOf (*instrument)); });
            if (!instrument.has_value() || clash)
                made.refusals.add (juce::String (FactoryInstrumentFiles::originalFilenames[i]) + ": " +
                                   (clash ? juce::String ("its name is another instrument's") : why));
            else
                made.instruments.push_back (std::move (*instrument));
        }
        return made;
    }();
    return factory;
}
} // namespace

const std::vector<Instrument>& InstrumentLibrary::factory()
{
    return loadFactory().instruments;
}

const juce::StringArray& InstrumentLibrary::factoryRefusals()
{
    return loadFactory().refusals;
}

juce::File InstrumentLibrary::defaultPlayerFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Tolvo")
        .getChildFile ("Instruments");
}

InstrumentLibrary::InstrumentLibrary (juce::File playerFolder) : folder (std::move (playerFolder)) {}

std::vector<InstrumentLibrary::Entry> InstrumentLibrary::list (juce::StringArray* refusals) const
{
    std::vector<Entry> entries;
    // `entries` is empty only for the first instrument, which makes that one builtIn and the rest
    // factory.
    for (const auto& instrument : factory())
        entries.push_back ({instrument, entries.empty() ? Origin::builtIn : Origin::factory, {}});

    // Kept apart from `entries` so that the sort below orders the player's instruments without
    // moving the factory's.
    std::vector<Entry> players;
    if (folder.isDirectory())
    {
        auto files = folder.findChildFiles (juce::File::findFiles, false, InstrumentFile::wildcard);
        // A fixed order decides which of two files with the same instrument name is listed; the
        // order a directory scan happens to give could change the winner between calls.
        files.sort();
        for (const auto& file : files)
        {
            juce::String why;
            auto instrument = InstrumentFile::read (file, &why);
            if (!instrument.has_value())
            {
                if (refusals != nullptr)
                    refusals->add (file.getFileName() + ": " + why);
                continue;
            }
            const auto name = nameOf (*instrument);
            const auto sameName = [&name] (const Entry& e) { return nameOf (e.instrument).equalsIgnoreCase (name); };
            if (std::any_of (entries.begin(), entries.end(), sameName) ||
                std::any_of (players.begin(), players.end(), sameName))
            {
                if (refusals != nullptr)
                    refusals->add (file.getFileName() + ": another instrument is called \"" + name + "\"");
                continue;
            }
            players.push_back ({std::move (*instrument), Origin::player, file});
        }
    }
    // Natural order compares runs of digits as numbers, so "Reed 2" comes before "Reed 10".
    std::sort (players.begin(), players.end(),
               [] (const Entry& a, const Entry& b)
               { return nameOf (a.instrument).compareNatural (nameOf (b.instrument)) < 0; });
    for (auto& entry : players)
        entries.push_back (std::move (entry));
    return entries;
}

std::vector<juce::String> InstrumentLibrary::names() const
{
    std::vector<juce::String> all;
    for (const auto& entry : list())
        all.push_back (nameOf (entry.instrument));
    return all;
}

// Only the name asked for is trimmed, so " clarinet " finds "Clarinet". The entry is returned as a
// copy, since the list it came from is gone when the function returns.
std::optional<InstrumentLibrary::Entry> InstrumentLibrary::find (const juce::String& name) const
{
    for (auto& entry : list())
        if (nameOf (entry.instrument).equalsIgnoreCase (name.trim()))
            return entry;
    return std::nullopt;
}

// A name leads to one entry at most, because list() leaves out a player's file whose name is
// taken. A factory name therefore gives nothing here, even if a file in the folder uses it too.
std::optional<InstrumentLibrary::Entry> InstrumentLibrary::findPlayer (const juce::String& name) const
{
    auto entry = find (name);
    if (entry.has_value() && entry->origin == Origin::player)
        return entry;
    return std::nullopt;
}

juce::File InstrumentLibrary::fileFor (const juce::String& name) const
{
    // The file name is the instrument's, made legal on every system; two names that make the same file
    // name are told apart by a number.
    const auto stem = juce::File::createLegalFileName (name).trimCharactersAtEnd (". ");
    // With "Reed.tolvoinstrument" already there, the result is "Reed 2.tolvoinstrument", then
    // "Reed 3.tolvoinstrument", so the path returned had no file when it was tested.
    auto file = folder.getChildFile (stem + InstrumentFile::extension);
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile (stem + " " + juce::String (n) + InstrumentFile::extension);
    return file;
}

bool InstrumentLibrary::save (const Instrument& instrument, bool replace, juce::String* reason)
{
    const auto name = nameOf (instrument);
    if (!Instrument::isValidName (instrument.name))
        return refuse (reason, "\"" + name.substring (0, 80) + "\" cannot name an instrument");
    if (!instrument.profile.has_value())
        return refuse (reason, "an instrument needs a tone of its own");
    const auto existing = find (name);
    if (existing.has_value() && existing->origin != Origin::player)
        return refuse (reason, "\"" + nameOf (existing->instrument) + "\" is a built-in instrument");
    if (existing.has_value() && !replace)
        return refuse (reason, "there is already an instrument called \"" + nameOf (existing->instrument) + "\"");
    // The folder is made only after every check on the instrument has passed, so a refused save
    // leaves no empty folder behind.
    if (!folder.isDirectory() && !folder.createDirectory())
        return refuse (reason, "cannot make the folder " + folder.getFullPathName());
    // A replacement goes to the file the instrument was found in, whatever that file is called; a
    // fresh name from fileFor() would leave two files claiming one instrument name.
    return InstrumentFile::write (existing.has_value() ? existing->file : fileFor (name), instrument, reason);
}

bool InstrumentLibrary::rename (const juce::String& name, const juce::String& newName, juce::String* reason)
{
    const auto entry = findPlayer (name);
    if (!entry.has_value())
        return refuse (reason, "\"" + name.substring (0, 80) + "\" is not one of your instruments");
    auto renamed = entry->instrument;
    renamed.name = newName.trim().toStdString();
    if (!Instrument::isValidName (renamed.name))
        return refuse (reason, "\"" + newName.substring (0, 80) + "\" cannot name an instrument");
    renamed.profile->name = renamed.name; // the tone goes by its instrument's name
    // Comparing files rather than names lets "clarinet" become "Clarinet", where find() returns
    // the very entry being renamed. Built-in and factory entries carry an empty file, which
    // differs from any player's file, so their names are refused.
    if (const auto other = find (newName); other.has_value() && other->file != entry->file)
        return refuse (reason, "there is already an instrument called \"" + nameOf (other->instrument) + "\"");
    // The old file still exists here, so fileFor() cannot return its path. Where the file system
    // ignores case, a change of case alone therefore lands in a file numbered 2.
    const auto target = fileFor (newName.trim());
    if (!InstrumentFile::write (target, renamed, reason))
        return false;
    // If the old file stays, the new copy is taken away again, so that one instrument does not
    // turn into two.
    if (!entry->file.deleteFile())
    {
        target.deleteFile();
        return refuse (reason, "cannot remove " + entry->file.getFullPathName());
    }
    return true;
}

bool InstrumentLibrary::remove (const juce::String& name, juce::String* reason)
{
    const auto entry = findPlayer (name);
    if (!entry.has_value())
        return refuse (reason, "\"" + name.substring (0, 80) + "\" is not one of your instruments");
    if (!entry->file.deleteFile())
        return refuse (reason, "cannot remove " + entry->file.getFullPathName());
    return true;
}
