#pragma once

// Replaces a file only with a complete copy of what was meant to be in it. Everything goes to a
// temporary beside the target; every write, the flush and the sync to the disk are checked, and the
// temporary takes the target's name only when all of them succeeded. Otherwise the temporary is
// removed, the old file stays byte for byte as it was, and `problem` says what failed. One writer
// belongs to one thread at a time.

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

class CheckedFileWriter
{
public:
    // Creates the temporary at once; `problem` is set when that failed.
    explicit CheckedFileWriter (const juce::File& target);
    // A writer that was not committed removes its temporary.
    ~CheckedFileWriter();

    bool write (const void* data, size_t size);
    bool write (const std::string& text) { return write (text.data(), text.size()); }
    bool setPosition (juce::int64 position);
    juce::int64 getPosition() const { return position; }

    // A stream that writes through this writer, for the framework's audio writers, which own their
    // stream and write the header when they are deleted: delete it before `commit`.
    std::unique_ptr<juce::OutputStream> createStream();

    // Flushes, syncs and closes the temporary, then renames it over the target. True when the target
    // now holds exactly what was written.
    bool commit();

    // The first half of `commit`: the temporary is complete on the disk and closed but keeps its own
    // name, for a caller that puts several files in place together. The writer still removes it
    // unless `keepTemporary` is called.
    bool finish();
    void keepTemporary() { committed = true; }

    bool failed() const { return !problem.empty(); }
    // Why the file was not written, naming it; empty while all is well.
    const std::string& problemText() const { return problem; }
    const juce::File& getTarget() const { return target; }
    const juce::File& getTemporary() const { return temporary; }

    // The whole job in one call: `bytes` become the target's content, or `problem` says why not.
    static bool replace (const juce::File& target, const void* data, size_t size, std::string& problem);

    // The platform's one-step rename, replacing `to`; false with the reason in `problem`.
    static bool renameOver (const juce::File& from, const juce::File& to, std::string& problem);

    // The temporaries this writer makes for `target` are "<name>_temp<hex><extension>" beside it.
    static juce::String temporaryPattern (const juce::File& target);

private:
    void fail (const std::string& what, int error);
    void discard();

    const juce::File target;
    juce::File temporary;
    int descriptor = -1;
    juce::int64 position = 0;
    bool finished = false;
    bool committed = false;
    std::string problem;

    JUCE_DECLARE_NON_COPYABLE (CheckedFileWriter)
};
