#pragma once

// The operating system's own file calls, in one place, for the writers that must know whether every
// byte reached the disk: the framework's streams drop a failed write's error, never sync, and on
// Windows replace a file by deleting it first. POSIX descriptors here, the C runtime's on Windows.
// Any thread; one descriptor belongs to one thread at a time.

#include <juce_core/juce_core.h>

#include <string>

class PlatformFile
{
public:
    enum class Opening
    {
        createNew,     // fails when the file is there
        createOrEmpty, // a file that is there is emptied
        readWrite,     // only a file that is there, as it is
        scratch,       // a new file no other program finds, gone once closed or the process ends
    };

    // A descriptor, or -1 with the system's error number in `error`.
    static int open (const juce::File& file, Opening opening, int& error);
    // Writes all of it or fails; `written` counts the bytes that did reach the file.
    static bool writeAll (int descriptor, const void* data, size_t size, size_t& written, int& error);
    // Reads exactly `size` bytes or fails (a file that ends sooner is a failure).
    static bool readAll (int descriptor, void* data, size_t size, int& error);
    static bool seek (int descriptor, juce::int64 position, int& error);
    static bool truncate (int descriptor, juce::int64 size, int& error);
    static bool sync (int descriptor, int& error);
    static bool close (int descriptor, int& error);

    // Renames `from` over `to` in one step.
    static bool renameOver (const juce::File& from, const juce::File& to, int& error);
    static void remove (const juce::File& file);
    // Puts a rename in `file`'s folder on the disk (nothing to do on Windows, whose rename writes through).
    static void syncFolderOf (const juce::File& file);
    // Gives the file behind `descriptor` the permissions `model` has, when it exists.
    static void copyPermissions (int descriptor, const juce::File& model);

    // The error in words a player can act on.
    static std::string describe (int error);
};
