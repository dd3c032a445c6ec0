#pragma once

// Bytes placed at the very end of a readable page, with a page that cannot be read right after them:
// code that reads one byte past their end ends the test program instead of passing unnoticed.

#include <cstdint>
#include <cstring>
#include <vector>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

class PageEndBytes
{
public:
    explicit PageEndBytes (const std::vector<std::uint8_t>& bytes)
    {
#if defined(_WIN32)
        copy = bytes;
        start = copy.data();
#else
        const auto page = (size_t) sysconf (_SC_PAGESIZE);
        span = (bytes.size() / page + 2) * page;
        void* mapped = mmap (nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
        {
            copy = bytes;
            start = copy.data();
            return;
        }
        base = static_cast<std::uint8_t*> (mapped);
        mprotect (base + span - page, page, PROT_NONE);
        start = base + span - page - bytes.size();
        if (!bytes.empty())
            std::memcpy (start, bytes.data(), bytes.size());
#endif
        size = bytes.size();
    }
    ~PageEndBytes()
    {
#if !defined(_WIN32)
        if (base != nullptr)
            munmap (base, span);
#endif
    }
    PageEndBytes (const PageEndBytes&) = delete;
    PageEndBytes& operator= (const PageEndBytes&) = delete;

    const std::uint8_t* data() const
    {
        return start;
    }
    int sizeInBytes() const
    {
        return (int) size;
    }

private:
    std::vector<std::uint8_t> copy;
    std::uint8_t* base = nullptr;
    std::uint8_t* start = nullptr;
    size_t span = 0, size = 0;
};
