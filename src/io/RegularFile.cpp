/*
 * Asks the file system what a path leads to, without opening it, and turns anything but a regular
 * file into a short phrase.
 */
#include "io/RegularFile.h"

#include <system_error>

std::optional<std::string> RegularFile::refusal (const std::filesystem::path& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const auto status = fs::status (path, error);
    if (fs::is_regular_file (status))
        return std::nullopt;
    // Tested before the error code, which a missing path can set too; the other order would hide
    // this plainer answer.
    if (status.type() == fs::file_type::not_found)
        return "no such file";
    if (error)
        return "cannot be examined (" + error.message() + ")";

    const char* kind = "something";
    if (fs::is_directory (status))
        kind = "a folder";
    else if (fs::is_fifo (status))
        kind = "a FIFO";
    else if (fs::is_character_file (status) || fs::is_block_file (status))
        kind = "a device";
    else if (fs::is_socket (status))
        kind = "a socket";
    return std::string ("it is ") + kind + ", not a regular file";
}
