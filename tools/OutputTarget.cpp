/*
 * Answers two questions about an output path without creating or changing anything: may the file
 * there be replaced, and does its file system have room for the render. An empty result means no
 * objection, otherwise the text is a complete reason ready to print. Each check has a Windows and
 * a POSIX form, chosen at compile time, and both forms word sizes through describeBytes.
 */
#include "OutputTarget.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <filesystem>
#include <system_error>
#else
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif

#if defined(_WIN32)
// Windows has no device nodes, FIFOs or inodes in the POSIX sense: the same questions are asked of the
// file system library, which compares files by the system's own file identity.
std::optional<std::string> OutputTarget::checkReplaceable (const std::string& outputPath,
                                                           const std::vector<Input>& inputs)
{
    namespace fs = std::filesystem;
    const auto cannot = "cannot write '" + outputPath + "': ";

    std::error_code error;
    // Looks at the link itself instead of its target; a status that followed links would never
    // report a symbolic link below.
    const auto status = fs::symlink_status (outputPath, error);
    if (error || !fs::exists (status))
        return std::nullopt; // a new file: nothing to protect
    if (fs::is_directory (status))
        return cannot + "it is a folder; name a file inside it";
    if (fs::is_symlink (status))
        return cannot + "it is a symbolic link; name the file it points to, or a new file";
    if (!fs::is_regular_file (status))
        return cannot + "it is not a regular file; name a new file or a regular one";

    // Catches an input reached under another spelling of its path. An input that cannot be
    // compared sets the error and is passed over.
    for (const auto& input : inputs)
        if (fs::equivalent (input.path, outputPath, error) && !error)
            return cannot + "it is " + input.role + " itself; choose another OUTPUT.wav";
    return std::nullopt;
}

std::optional<std::string> OutputTarget::checkSpace (const std::string& outputPath, std::uint64_t bytes)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Made absolute first, since a bare "out.wav" has an empty parent path and would give no
    // folder to ask about.
    auto folder = fs::absolute (fs::path (outputPath), error).parent_path();
    const auto space = fs::space (folder, error);
    if (error)
        return std::nullopt; // no figure to go by: the writer reports a full disk itself

    const auto available = (std::uint64_t) space.available;
    if (bytes <= available)
        return std::nullopt;
    return "cannot write '" + outputPath + "': the render needs " + describeBytes (bytes) +
           " and its file system has " + describeBytes (available) + " free";
}
#else
namespace
{
// The folder to ask about free space: "takes/out.wav" gives "takes", "/out.wav" gives "/" and
// "out.wav" gives ".".
std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr (0, slash);
}

const char* kindOf (mode_t mode)
{
    if (S_ISLNK (mode))
        return "a symbolic link";
    if (S_ISFIFO (mode))
        return "a FIFO";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";
    if (S_ISSOCK (mode))
        return "a socket";
    return "not a regular file";
}
} // namespace

std::optional<std::string> OutputTarget::checkReplaceable (const std::string& outputPath,
                                                           const std::vector<Input>& inputs)
{
    const auto cannot = "cannot write '" + outputPath + "': ";

    struct stat output
    {
    };
    // lstat does not follow a symbolic link, which is what lets the link test below see one.
    if (lstat (outputPath.c_str(), &output) != 0)
    {
        // Any other failure, such as a folder that may not be searched, is refused with the
        // system's own reason.
        if (errno == ENOENT)
            return std::nullopt; // a new file: nothing to protect
        return cannot + std::strerror (errno);
    }

    if (S_ISDIR (output.st_mode))
        return cannot + "it is a folder; name a file inside it";
    if (S_ISLNK (output.st_mode))
        return cannot + "it is a symbolic link; name the file it points to, or a new file";
    if (!S_ISREG (output.st_mode))
        return cannot + "it is " + kindOf (output.st_mode) +
               ", not a regular file; name a new file or a regular one";

    for (const auto& input : inputs)
    {
        struct stat in
        {
        };
        // Device and inode together identify a file, so a hard link or another spelling of the
        // path is caught. stat follows links here, so an input given as a symbolic link is
        // compared by its target. An input that cannot be examined is skipped.
        if (stat (input.path.c_str(), &in) == 0 && in.st_dev == output.st_dev && in.st_ino == output.st_ino)
            return cannot + "it is " + input.role + " itself; choose another OUTPUT.wav";
    }
    return std::nullopt;
}

std::optional<std::string> OutputTarget::checkSpace (const std::string& outputPath, std::uint64_t bytes)
{
    struct statvfs disk
    {
    };
    // Asks about the folder because the output file itself may not exist yet.
    if (statvfs (folderOf (outputPath).c_str(), &disk) != 0)
        return std::nullopt; // no figure to go by: the writer reports a full disk itself

    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are widened
    // before multiplying: 2,000,000 blocks of 4096 bytes make 8,192,000,000, more than 32 bits
    // hold.
    const auto available = (std::uint64_t) disk.f_bavail * (std::uint64_t) disk.f_frsize;
    if (bytes <= available)
        return std::nullopt;
    return "cannot write '" + outputPath + "': the render needs " + describeBytes (bytes) +
           " and its file system has " + describeBytes (available) + " free";
}
#endif

std::string OutputTarget::describeBytes (std::uint64_t bytes)
{
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    double value = (double) bytes;
    size_t unit = 0;
    // Steps are of 1000, not 1024: 999 stays "999 bytes" and 8,192,000,000 is divided three times
    // to "8.2 GB". The second condition keeps the index inside the table.
    while (value >= 1000.0 && unit + 1 < std::size (units))
    {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf (text, sizeof (text), unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}
