#pragma once

// A full disk, as far as this process's writes go: no file may grow past `bytes` while this lives
// (the system's file-size limit, with the signal it sends ignored, so a write that would pass the
// limit fails as it does on a full disk). POSIX only; elsewhere `active` is false.

#include <cstdint>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#endif

class FileSizeLimit
{
public:
    explicit FileSizeLimit (std::uint64_t bytes)
    {
#if !defined(_WIN32)
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        active = getrlimit (RLIMIT_FSIZE, &previous) == 0;
        struct rlimit lowered = previous;
        lowered.rlim_cur = (rlim_t) bytes;
        active = active && setrlimit (RLIMIT_FSIZE, &lowered) == 0;
#else
        (void) bytes;
#endif
    }
    ~FileSizeLimit()
    {
#if !defined(_WIN32)
        if (active)
            setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
#endif
    }
    bool active = false;

private:
#if !defined(_WIN32)
    struct rlimit previous
    {
    };
    void (*previousHandler) (int) = nullptr;
#endif
    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;
};
