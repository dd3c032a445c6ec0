/*
 * Gathers new files in temporaries through `add`, then swaps them into the folder by renames in
 * `commit`. Each entry carries its target, its writer and, once moved, the old file's waiting
 * place, which is what `rollBack` works from. An error kept in `problem` blocks further adds and
 * makes `commit` give up before anything moves. `recover` works from file names alone, so it needs
 * no state from the run that was interrupted.
 */
#include "io/FileSetCommit.h"

namespace
{
// A commit moves a handful of synced files in milliseconds; anything older is left by a killed run.
const auto staleAfter = juce::RelativeTime::seconds (10);

// For "report.json" this gives a name like "report_previous1a2b3c.json". The form must stay in
// step with `previousPattern`, or `recover` would not find the file.
juce::File previousFor (const juce::File& target)
{
    return target.getSiblingFile (target.getFileNameWithoutExtension() + "_previous" +
                                  juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) +
                                  target.getFileExtension());
}
} // namespace

FileSetCommit::FileSetCommit (juce::File outputFolder) : folder (std::move (outputFolder)) {}

CheckedFileWriter* FileSetCommit::add (const juce::String& name)
{
    if (!problem.empty())
        return nullptr;
    Entry entry;
    entry.target = folder.getChildFile (name);
    entry.writer = std::make_unique<CheckedFileWriter> (entry.target);
    if (entry.writer->failed())
    {
        problem = entry.writer->problemText();
        return nullptr;
    }
    entries.push_back (std::move (entry));
    // The entry owns the writer on the heap, so the pointer survives growth of `entries` by later
    // adds, but not `commit`, which clears them.
    return entries.back().writer.get();
}

bool FileSetCommit::add (const juce::String& name, const void* data, size_t size)
{
    auto* writer = add (name);
    if (writer == nullptr)
        return false;
    if (writer->write (data, size))
        return true;
    problem = writer->problemText();
    return false;
}

// After a failed `add` no writer is finished and the commit fails at once; with nothing added it
// succeeds.
bool FileSetCommit::commit()
{
    // Every new file complete on the disk before any old one moves.
    for (auto& entry : entries)
        if (problem.empty() && !entry.writer->finish())
            problem = entry.writer->problemText();
    if (!problem.empty())
    {
        entries.clear(); // the writers remove their temporaries
        return false;
    }

    for (size_t i = 0; i < entries.size(); ++i)
    {
        auto& entry = entries[i];
        if (entry.target.existsAsFile())
        {
            const auto previous = previousFor (entry.target);
            if (!CheckedFileWriter::renameOver (entry.target, previous, problem))
            {
                rollBack (i);
                return false;
            }
            // Recorded only once the move has succeeded, so `rollBack` never looks for a copy that
            // was not made.
            entry.previous = previous;
        }
        if (!CheckedFileWriter::renameOver (entry.writer->getTemporary(), entry.target, problem))
        {
            rollBack (i);
            return false;
        }
        entry.writer->keepTemporary(); // it is the target now
    }

    for (auto& entry : entries)
        if (entry.previous != juce::File())
            entry.previous.deleteFile();
    entries.clear();
    return true;
}

void FileSetCommit::rollBack (size_t failedAt)
{
    // Back to front, so each target gets the file it had; the new files that had taken a name go.
    std::string ignored;
    // With `failedAt` 2 this visits 2, 1, 0. Entry 2's new file never took its name, so only 1 and
    // 0 have a new target to delete.
    for (size_t i = failedAt + 1; i-- > 0;)
    {
        auto& entry = entries[i];
        if (i < failedAt)
            entry.target.deleteFile();
        if (entry.previous != juce::File())
            CheckedFileWriter::renameOver (entry.previous, entry.target, ignored);
    }
    problem += "; the folder keeps what it held before";
    entries.clear();
}

int FileSetCommit::recover (const juce::File& outputFolder, const std::vector<juce::String>& names)
{
    int mended = 0;
    const auto staleBefore = juce::Time::getCurrentTime() - staleAfter;
    const auto matching = [&outputFolder] (const juce::String& pattern)
    {
        return outputFolder.findChildFiles (juce::File::findFiles, false, pattern, juce::File::FollowSymlinks::no);
    };
    for (const auto& name : names)
    {
        const auto target = outputFolder.getChildFile (name);
        for (const auto& previous : matching (previousPattern (target)))
        {
            std::string ignored;
            if (!target.exists() && CheckedFileWriter::renameOver (previous, target, ignored))
                ++mended;
            else if (previous.deleteFile())
                ++mended;
        }
        // The age test spares a temporary that another writer may still be filling: one changed 4
        // seconds ago stays, one untouched for 11 goes.
        for (const auto& temporary : matching (CheckedFileWriter::temporaryPattern (target)))
            if (temporary.getLastModificationTime() < staleBefore && temporary.deleteFile())
                ++mended;
    }
    return mended;
}

juce::String FileSetCommit::previousPattern (const juce::File& target)
{
    return target.getFileNameWithoutExtension() + "_previous*" + target.getFileExtension();
}
