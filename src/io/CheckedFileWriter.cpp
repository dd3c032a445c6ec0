#include "io/CheckedFileWriter.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
// The platform's own calls, in one place: the framework's streams drop a failed write's error and its
// replace-file helpers neither sync nor, on Windows, rename in one step.
#if defined(_WIN32)
int openNew (const juce::File& file)
{
    return _wopen (file.getFullPathName().toWideCharPointer(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
}
long long writeSome (int fd, const void* data, size_t size)
{
    constexpr size_t largest = 1u << 30;
    return _write (fd, data, (unsigned) std::min (size, largest));
}
bool seekTo (int fd, juce::int64 position) { return _lseeki64 (fd, position, SEEK_SET) == position; }
bool syncToDisk (int fd) { return _commit (fd) == 0; }
int closeFile (int fd) { return _close (fd); }
void keepModeOf (int, const juce::File&) {}
bool renameFile (const juce::File& from, const juce::File& to, int& error)
{
    if (MoveFileExW (from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}
void removeFile (const juce::File& file) { _wunlink (file.getFullPathName().toWideCharPointer()); }
void syncFolderOf (const juce::File&) {} // MOVEFILE_WRITE_THROUGH has put the rename on the disk
#else
int openNew (const juce::File& file)
{
    return open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long long writeSome (int fd, const void* data, size_t size) { return ::write (fd, data, size); }
bool seekTo (int fd, juce::int64 position) { return lseek (fd, (off_t) position, SEEK_SET) == position; }
bool syncToDisk (int fd) { return fsync (fd) == 0; }
int closeFile (int fd) { return close (fd); }
void keepModeOf (int fd, const juce::File& target)
{
    // A replaced file keeps who may read it.
    struct stat old
    {
    };
    if (stat (target.getFullPathName().toRawUTF8(), &old) == 0)
        (void) fchmod (fd, old.st_mode & 07777);
}
bool renameFile (const juce::File& from, const juce::File& to, int& error)
{
    if (std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0)
        return true;
    error = errno;
    return false;
}
void removeFile (const juce::File& file) { unlink (file.getFullPathName().toRawUTF8()); }
void syncFolderOf (const juce::File& file)
{
    // The new name is on the disk only once its folder is.
    const int folder = open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0)
    {
        (void) fsync (folder);
        close (folder);
    }
}
#endif

std::string describe (int error)
{
    if (error == 0)
        return "the disk refused the data";
    if (error == ENOSPC)
        return "the disk is full";
    if (error == EFBIG)
        return "the file grew larger than the system allows (the disk or a quota is full)";
    return std::strerror (error);
}

class WriterStream final : public juce::OutputStream
{
public:
    explicit WriterStream (CheckedFileWriter& w) : writer (w) {}
    void flush() override {}
    bool setPosition (juce::int64 newPosition) override { return writer.setPosition (newPosition); }
    juce::int64 getPosition() override { return writer.getPosition(); }
    bool write (const void* data, size_t size) override { return writer.write (data, size); }

private:
    CheckedFileWriter& writer;
};
} // namespace

CheckedFileWriter::CheckedFileWriter (const juce::File& targetFile) : target (targetFile)
{
    const auto folder = target.getParentDirectory();
    for (int attempt = 0; attempt < 20 && descriptor < 0; ++attempt)
    {
        temporary = folder.getChildFile (target.getFileNameWithoutExtension() + "_temp" +
                                         juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) +
                                         target.getFileExtension());
        descriptor = openNew (temporary);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor < 0)
    {
        fail ("cannot write beside it", errno);
        return;
    }
    keepModeOf (descriptor, target);
}

CheckedFileWriter::~CheckedFileWriter()
{
    if (!committed)
        discard();
}

void CheckedFileWriter::fail (const std::string& what, int error)
{
    if (problem.empty())
        problem = "cannot write '" + target.getFullPathName().toStdString() + "': " + what + " (" +
                  describe (error) + "); the file keeps what it held before";
}

void CheckedFileWriter::discard()
{
    if (descriptor >= 0)
        closeFile (descriptor);
    descriptor = -1;
    if (temporary != juce::File())
        removeFile (temporary);
}

bool CheckedFileWriter::write (const void* data, size_t size)
{
    if (failed() || descriptor < 0)
        return false;
    const auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        errno = 0;
        const auto done = writeSome (descriptor, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
        {
            fail ("a write failed", errno);
            return false;
        }
        bytes += done;
        size -= (size_t) done;
        position += done;
    }
    return true;
}

bool CheckedFileWriter::setPosition (juce::int64 newPosition)
{
    if (failed() || descriptor < 0)
        return false;
    if (!seekTo (descriptor, newPosition))
    {
        fail ("a seek failed", errno);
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
    if (failed() || descriptor < 0)
    {
        discard();
        return false;
    }
    if (!syncToDisk (descriptor))
    {
        fail ("the data did not reach the disk", errno);
        discard();
        return false;
    }
    const int fd = descriptor;
    descriptor = -1;
    if (closeFile (fd) != 0)
    {
        fail ("closing it failed", errno);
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
    if (!finish())
        return false;
    int error = 0;
    if (!renameFile (temporary, target, error))
    {
        fail ("the finished file could not take its name", error);
        discard();
        return false;
    }
    committed = true;
    syncFolderOf (target);
    return true;
}

bool CheckedFileWriter::renameOver (const juce::File& from, const juce::File& to, std::string& problem)
{
    int error = 0;
    if (renameFile (from, to, error))
    {
        syncFolderOf (to);
        return true;
    }
    problem = "cannot rename '" + from.getFullPathName().toStdString() + "' to '" +
              to.getFileName().toStdString() + "': " + describe (error);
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
    return target.getFileNameWithoutExtension() + "_temp*" + target.getFileExtension();
}
