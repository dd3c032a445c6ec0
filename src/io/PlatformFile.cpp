/*
 * Opens, moves bytes through, syncs and renames files by descriptor, with one set of definitions
 * for Windows and one for other systems picked at compile time; the two transfer loops and the
 * error wording at the end serve both. Calls that take `error` set it to 0 on success and to an
 * errno number on failure, which describe turns into words. The descriptor carries the file
 * position, so seek decides where the next writeAll or readAll begins. To replace a file durably,
 * write a new one, sync and close it, call renameOver, then syncFolderOf.
 */
#include "io/PlatformFile.h"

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

#if defined(_WIN32)
int PlatformFile::open (const juce::File& file, Opening opening, int& error)
{
    // A scratch file is deleted by the system when its last descriptor closes, a killed process's too.
    const int how = opening == Opening::createNew       ? _O_CREAT | _O_EXCL
                    : opening == Opening::createOrEmpty ? _O_CREAT | _O_TRUNC
                    : opening == Opening::scratch       ? _O_CREAT | _O_EXCL | _O_TEMPORARY
                                                        : 0;
    // Without _O_BINARY the runtime would turn each newline byte into two, and the file would no
    // longer hold the bytes it was given.
    const int descriptor = _wopen (file.getFullPathName().toWideCharPointer(), _O_RDWR | _O_BINARY | how,
                                   _S_IREAD | _S_IWRITE);
    error = descriptor < 0 ? errno : 0;
    return descriptor;
}

static long long writeSome (int descriptor, const void* data, size_t size)
{
    // _write returns an int, so a larger count could not be reported back. writeAll's loop makes
    // up the rest: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    constexpr size_t largest = 1u << 30;
    return _write (descriptor, data, (unsigned) std::min (size, largest));
}

static long long readSome (int descriptor, void* data, size_t size)
{
    constexpr size_t largest = 1u << 30;
    return _read (descriptor, data, (unsigned) std::min (size, largest));
}

bool PlatformFile::seek (int descriptor, juce::int64 position, int& error)
{
    const bool done = _lseeki64 (descriptor, position, SEEK_SET) == position;
    error = done ? 0 : errno;
    return done;
}

bool PlatformFile::truncate (int descriptor, juce::int64 size, int& error)
{
    // _chsize_s returns the error number itself, so errno is not consulted.
    error = _chsize_s (descriptor, size);
    return error == 0;
}

bool PlatformFile::sync (int descriptor, int& error)
{
    const bool done = _commit (descriptor) == 0;
    error = done ? 0 : errno;
    return done;
}

bool PlatformFile::close (int descriptor, int& error)
{
    const bool done = _close (descriptor) == 0;
    error = done ? 0 : errno;
    return done;
}

bool PlatformFile::renameOver (const juce::File& from, const juce::File& to, int& error)
{
    if (MoveFileExW (from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    const auto code = GetLastError();
    // Windows codes are not errno numbers, so they are translated for describe: a full disk keeps
    // its own message, and codes without a match become a general EIO.
    error = code == ERROR_ACCESS_DENIED ? EACCES : code == ERROR_DISK_FULL ? ENOSPC : EIO;
    return false;
}

void PlatformFile::remove (const juce::File& file)
{
    _wunlink (file.getFullPathName().toWideCharPointer());
}

void PlatformFile::syncFolderOf (const juce::File&) {}

void PlatformFile::copyPermissions (int, const juce::File&) {}
#else
int PlatformFile::open (const juce::File& file, Opening opening, int& error)
{
    // O_EXCL matters for scratch too: the unlink below can then only remove a file this call
    // created, not one that already had the name.
    const int how = opening == Opening::createNew || opening == Opening::scratch ? O_CREAT | O_EXCL
                    : opening == Opening::createOrEmpty                         ? O_CREAT | O_TRUNC
                                                                                : 0;
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC | how,
                                   opening == Opening::scratch ? 0600 : 0666);
    error = descriptor < 0 ? errno : 0;
    // A scratch file loses its name at once: the open descriptor keeps its bytes, and nothing is left
    // behind however the process ends.
    if (descriptor >= 0 && opening == Opening::scratch)
        unlink (file.getFullPathName().toRawUTF8());
    return descriptor;
}

static long long writeSome (int descriptor, const void* data, size_t size)
{
    return ::write (descriptor, data, size);
}

static long long readSome (int descriptor, void* data, size_t size)
{
    return ::read (descriptor, data, size);
}

bool PlatformFile::seek (int descriptor, juce::int64 position, int& error)
{
    const bool done = lseek (descriptor, (off_t) position, SEEK_SET) == (off_t) position;
    error = done ? 0 : errno;
    return done;
}

// The file position does not move: after shrinking below it, seek before writing, or the gap fills
// with zeros.
bool PlatformFile::truncate (int descriptor, juce::int64 size, int& error)
{
    const bool done = ftruncate (descriptor, (off_t) size) == 0;
    error = done ? 0 : errno;
    return done;
}

// Written bytes may still sit in the system's cache; syncing before a rename keeps a power cut
// from leaving the final name on incomplete contents.
bool PlatformFile::sync (int descriptor, int& error)
{
    const bool done = fsync (descriptor) == 0;
    error = done ? 0 : errno;
    return done;
}

bool PlatformFile::close (int descriptor, int& error)
{
    const bool done = ::close (descriptor) == 0;
    error = done ? 0 : errno;
    return done;
}

// Both paths must be on the same file system; across two, rename fails with EXDEV and copies
// nothing.
bool PlatformFile::renameOver (const juce::File& from, const juce::File& to, int& error)
{
    const bool done = std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
    error = done ? 0 : errno;
    return done;
}

void PlatformFile::remove (const juce::File& file)
{
    unlink (file.getFullPathName().toRawUTF8());
}

void PlatformFile::syncFolderOf (const juce::File& file)
{
    // A rename changes the folder, not the file, so the folder needs its own fsync. Failures here
    // go unreported.
    const int folder = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0)
    {
        (void) fsync (folder);
        ::close (folder);
    }
}

void PlatformFile::copyPermissions (int descriptor, const juce::File& model)
{
    struct stat old
    {
    };
    // The mask drops the file type bits: 0100644 becomes 0644. When the model is the file being
    // replaced, this must run before renameOver, while the old file still has that name.
    if (stat (model.getFullPathName().toRawUTF8(), &old) == 0)
        (void) fchmod (descriptor, old.st_mode & 07777);
}
#endif

bool PlatformFile::writeAll (int descriptor, const void* data, size_t size, size_t& written, int& error)
{
    const auto* bytes = static_cast<const char*> (data);
    written = 0;
    while (written < size)
    {
        // A call that returns 0 sets no errno; clearing it first keeps a stale number from being
        // reported.
        errno = 0;
        const auto done = writeSome (descriptor, bytes + written, size - written);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
        {
            error = errno;
            return false;
        }
        // A short write is not a failure: the loop goes on from there. If 6 of 10 bytes go out and
        // the next call fails, `written` stays 6.
        written += (size_t) done;
    }
    error = 0;
    return true;
}

bool PlatformFile::readAll (int descriptor, void* data, size_t size, int& error)
{
    auto* bytes = static_cast<char*> (data);
    size_t read = 0;
    while (read < size)
    {
        errno = 0;
        const auto done = readSome (descriptor, bytes + read, size - read);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
        {
            // Zero means the file ended early, which sets no errno, so EIO stands in. The buffer
            // may already be partly overwritten.
            error = done == 0 ? EIO : errno;
            return false;
        }
        read += (size_t) done;
    }
    error = 0;
    return true;
}

std::string PlatformFile::describe (int error)
{
    // Reached when writeAll stopped on a write that took nothing and gave no error.
    if (error == 0)
        return "the disk refused the data";
    if (error == ENOSPC)
        return "the disk is full";
    if (error == EFBIG)
        return "the file grew larger than the system allows (the disk or a quota is full)";
    return std::strerror (error);
}
