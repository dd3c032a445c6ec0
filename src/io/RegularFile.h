#pragma once

// Outside files are read only when they are regular files: a FIFO blocks whoever opens it, a device
// such as /dev/zero never ends, and a folder is no file at all. Any thread.

#include <filesystem>
#include <optional>
#include <string>

class RegularFile
{
public:
    // Nothing when `path` names a regular file (links followed); otherwise why it cannot be read:
    // "no such file", "it is a folder, not a regular file", "it is a FIFO, not a regular file", ...
    static std::optional<std::string> refusal (const std::filesystem::path& path);
};
