#pragma once

// Where a render may land: the checks made on OUTPUT.wav before anything is written, so that a run
// never destroys an input, a device or a link, and never starts a file the disk cannot hold. The
// file itself is compared (device and inode, or the system's file identity on Windows), never its
// name. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class OutputTarget
{
public:
    struct Input
    {
        std::string role; // "the MIDI input", "the reference recording"
        std::string path;
    };

    // Refuses an output that exists and is not a regular file, or that is one of `inputs`; returns
    // a one-line reason.
    static std::optional<std::string> checkReplaceable (const std::string& outputPath,
                                                        const std::vector<Input>& inputs);

    // Refuses a render of `bytes` that the output's file system has no room for.
    static std::optional<std::string> checkSpace (const std::string& outputPath, std::uint64_t bytes);

    // "5.2 GB", "310 kB": sizes in a reason.
    static std::string describeBytes (std::uint64_t bytes);
};
