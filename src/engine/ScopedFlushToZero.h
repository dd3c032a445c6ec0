#pragma once

// Flushes denormal numbers to zero (inputs and results) while it lives, and puts the floating-point
// mode back as it was when it goes: one per rendered block, on the thread that renders it. Where the
// processor has no such mode it does nothing.

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define TOLVO_FLUSH_WITH_MXCSR 1
#elif defined(__aarch64__)
#include <cstdint>
#define TOLVO_FLUSH_WITH_FPCR 1
#endif

class ScopedFlushToZero
{
public:
#if defined(TOLVO_FLUSH_WITH_MXCSR)
    ScopedFlushToZero() : saved (_mm_getcsr()) { _mm_setcsr (saved | flushToZero | denormalsAreZero); }
    ~ScopedFlushToZero() { _mm_setcsr (saved); }

private:
    static constexpr unsigned int flushToZero = 0x8000, denormalsAreZero = 0x0040;
    unsigned int saved;
#elif defined(TOLVO_FLUSH_WITH_FPCR)
    ScopedFlushToZero()
    {
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        const std::uint64_t flushing = saved | flushToZero;
        asm volatile ("msr fpcr, %0" : : "r"(flushing));
    }
    ~ScopedFlushToZero() { asm volatile ("msr fpcr, %0" : : "r"(saved)); }

private:
    static constexpr std::uint64_t flushToZero = std::uint64_t{1} << 24;
    std::uint64_t saved = 0;
#else
    ScopedFlushToZero() = default;
#endif

public:
    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;
};
