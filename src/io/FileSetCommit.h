#pragma once

// Puts several files into one folder as one step: a report and the files it names are either all new
// or all as they were. Each file is first written completely beside its target (a CheckedFileWriter);
// only then are the old files moved aside, the new ones take their names, and the old ones go. A
// rename that fails puts back every file already moved. One commit belongs to one thread.

#include "io/CheckedFileWriter.h"

#include <memory>
#include <string>
#include <vector>

class FileSetCommit
{
public:
    explicit FileSetCommit (juce::File folder);

    // A writer for `name` in the folder, to fill and leave to the commit. Null (with `problemText`
    // set) once anything failed.
    CheckedFileWriter* add (const juce::String& name);
    bool add (const juce::String& name, const void* data, size_t size);
    bool add (const juce::String& name, const std::string& text) { return add (name, text.data(), text.size()); }

    // True when every added file now holds what was written to it; false with the folder as it was.
    bool commit();
    const std::string& problemText() const { return problem; }

    // What a killed run left among `names` in `folder`: an old file moved aside whose new one never
    // arrived is put back, other old copies are removed, and so are temporaries nobody is writing any
    // more (older than a few seconds). Returns how many files it put back or removed.
    static int recover (const juce::File& folder, const std::vector<juce::String>& names);

    // Where an old file waits while its replacement takes its name: "<name>_previous<hex><extension>".
    static juce::String previousPattern (const juce::File& target);

private:
    struct Entry
    {
        juce::File target;
        std::unique_ptr<CheckedFileWriter> writer;
        juce::File previous; // the old file, moved aside; none while it is in place or was never there
    };
    void rollBack (size_t placed);

    const juce::File folder;
    std::vector<Entry> entries;
    std::string problem;
};
