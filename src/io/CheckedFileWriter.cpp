/*
 * Writes a file's new content to a temporary beside the target and renames it over the target only
 * at the end, so a failure before the rename leaves the target's content alone. The constructor
 * opens the temporary, write() and setPosition() fill it, finish() syncs and closes it, and
 * commit() finishes if needed and then renames. The first failure's text is kept for the caller,
 * and a writer destroyed without a successful commit() discards its temporary.
 */
#include "io/CheckedFileWriter.h"

#include "io/PlatformFile.h"

#include <cerrno>

namespace
{
class WriterStream final : public juce::OutputStream
{
public:
    explicit WriterStream (CheckedFileWriter& w) : writer (w) {}
    // Nothing is buffered here, and the sync to disk waits for finish(), so flushing or destroying
    // the stream neither finishes nor commits the file.
    void flush() override {}
    bool setPosition (juce::int64 newPosition) override { return writer.setPosition (newPosition); }
    juce::int64 getPosition() override { return writer.getPosition(); }
    bool write (const void* data, size_t size) override { return writer.write (data, size); }

private:
    // Held by reference: the writer must outlive the stream.
    CheckedFileWriter& writer;
};
} // namespace

CheckedFileWriter::CheckedFileWriter (const juce::File& targetFile) : target (targetFile)
{
    const auto folder = target.getParentDirectory();
    int error = 0;
    // Only a name already taken (EEXIST) is worth another random name; any other error would
    // recur, so it ends the loop at once.
    for (int attempt = 0; attempt < 20 && descriptor < 0; ++attempt)
    {
        temporary = folder.getChildFile (target.getFileNameWithoutExtension() + "_temp" +
                                         juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) +
                                         target.getFileExtension());
        descriptor = PlatformFile::open (temporary, PlatformFile::Opening::createNew, error);
        if (descriptor < 0 && error != EEXIST)
            break;
    }
    if (descriptor < 0)
    {
        fail ("cannot write beside it", error);
        return;
    }
    // A replaced file keeps who may read it.
    PlatformFile::copyPermissions (descriptor, target);
}

CheckedFileWriter::~CheckedFileWriter()
{
    if (!committed)
        discard();
}

void CheckedFileWriter::fail (const std::string& what, int error)
{
    // The first failure wins, since later ones tend to be its consequences.
    if (problem.empty())
        problem = "cannot write '" + target.getFullPathName().toStdString() + "': " + what + " (" +
                  PlatformFile::describe (error) + "); the file keeps what it held before";
}

void CheckedFileWriter::discard()
{
    int ignored = 0;
    if (descriptor >= 0)
        PlatformFile::close (descriptor, ignored);
    descriptor = -1;
    if (temporary != juce::File())
        PlatformFile::remove (temporary);
}

bool CheckedFileWriter::write (const void* data, size_t size)
{
    if (failed() || descriptor < 0)
        return false;
    size_t written = 0;
    int error = 0;
    const bool all = PlatformFile::writeAll (descriptor, data, size, written, error);
    // Counts the bytes that did get written even when the call fails partway: 300 of 1000 moves
    // the position by 300.
    position += (juce::int64) written;
    if (!all)
        fail ("a write failed", error);
    return all;
}

bool CheckedFileWriter::setPosition (juce::int64 newPosition)
{
    if (failed() || descriptor < 0)
        return false;
    int error = 0;
    if (!PlatformFile::seek (descriptor, newPosition, error))
    {
        fail ("a seek failed", error);
        return false;
    }
    position = newPosition;
    return true;
}

std::unique_ptr<juce::OutputStream> CheckedFileWriter::createStream()
{
    return std::make_unique<WriterStream> (*this);
}

bool CheckedFileWriter::finish()
{
    if (finished)
        return true;
    // With no open descriptor there is nothing to sync.
    if (failed() || descriptor < 0)
    {
        discard();
        return false;
    }
    int error = 0;
    if (!PlatformFile::sync (descriptor, error))
    {
        fail ("the data did not reach the disk", error);
        discard();
        return false;
    }
    // The descriptor is given up before the close, so that after a failed close discard() does not
    // close the same number again, which by then may belong to another file.
    const int fd = descriptor;
    descriptor = -1;
    if (!PlatformFile::close (fd, error))
    {
        fail ("closing it failed", error);
        discard();
        return false;
    }
    finished = true;
    return true;
}

bool CheckedFileWriter::commit()
{
    if (committed)
        return true;
    // Data is synced and closed before the rename, so the target's name never passes to content
    // still being written.
    if (!finish())
        return false;
    int error = 0;
    if (!PlatformFile::renameOver (temporary, target, error))
    {
        fail ("the finished file could not take its name", error);
        discard();
        return false;
    }
    committed = true;
    PlatformFile::syncFolderOf (target);
    return true;
}

bool CheckedFileWriter::renameOver (const juce::File& from, const juce::File& to, std::string& problem)
{
    int error = 0;
    if (PlatformFile::renameOver (from, to, error))
    {
        PlatformFile::syncFolderOf (to);
        return true;
    }
    problem = "cannot rename '" + from.getFullPathName().toStdString() + "' to '" +
              to.getFileName().toStdString() + "': " + PlatformFile::describe (error);
    return false;
}

bool CheckedFileWriter::replace (const juce::File& target, const void* data, size_t size, std::string& problem)
{
    CheckedFileWriter writer (target);
    if (writer.write (data, size) && writer.commit())
        return true;
    problem = writer.problemText();
    return false;
}

juce::String CheckedFileWriter::temporaryPattern (const juce::File& target)
{
    // Must match the names the constructor builds: for "take.wav" it gives "take_temp*.wav", which
    // finds "take_temp1f3a.wav".
    return target.getFileNameWithoutExtension() + "_temp*" + target.getFileExtension();
}
