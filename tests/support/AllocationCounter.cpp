/*
 * Routes the global allocation operators through one helper, which adds to a per-thread total
 * while that thread's flag is set and then takes the memory from the C runtime. A window sets the
 * flag and notes the total at its start, so its figure is a difference. Releases are not counted,
 * but each must hand its block to the C function that matches its origin.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#ifdef _WIN32
#include <malloc.h>
#endif

namespace
{
thread_local bool countingAllocations = false;
thread_local long allocationCount = 0;

void* allocate (std::size_t size, std::size_t alignment = 0)
{
    // Counted before the memory is requested, so a failed attempt counts too.
    if (countingAllocations)
        ++allocationCount;
    // malloc (0) may return null, which the throwing operators would take for exhaustion.
    if (size == 0)
        size = 1;
    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);
#ifdef _WIN32
    // The Windows C runtime has no aligned_alloc; its aligned blocks go back through _aligned_free.
    return _aligned_malloc (size, alignment);
#else
    // The size is rounded up to a multiple of the alignment: 20 bytes at 32 become 51 / 32 * 32 =
    // 32.
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

void release (void* p, std::size_t alignment = 0)
{
#ifdef _WIN32
    // Must be the same threshold as in allocate, or a block would reach the wrong release
    // function.
    if (alignment > alignof (std::max_align_t))
    {
        _aligned_free (p);
        return;
    }
#endif
    (void) alignment;
    std::free (p);
}
} // namespace

AllocationWindow::AllocationWindow() : before (allocationCount), wasCounting (countingAllocations)
{
    countingAllocations = true;
}

AllocationWindow::~AllocationWindow()
{
    // Restores the earlier state instead of clearing it, so an enclosing window keeps counting
    // after an inner one closes.
    countingAllocations = wasCounting;
}

long AllocationWindow::count() const
{
    return allocationCount - before;
}

// The replacements pair malloc with free themselves; the compiler cannot see that through new/delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new (std::size_t size)
{
    if (auto* p = allocate (size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size)
{
    return operator new (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // Null goes straight back to the caller, as the nothrow form requires.
    return allocate (size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size);
}
void* operator new (std::size_t size, std::align_val_t alignment)
{
    if (auto* p = allocate (size, (std::size_t) alignment))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return operator new (size, alignment);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t alignment) noexcept
{
    release (p, (std::size_t) alignment);
}
void operator delete[] (void* p, std::align_val_t alignment) noexcept
{
    release (p, (std::size_t) alignment);
}
void operator delete (void* p, std::size_t, std::align_val_t alignment) noexcept
{
    release (p, (std::size_t) alignment);
}
void operator delete[] (void* p, std::size_t, std::align_val_t alignment) noexcept
{
    release (p, (std::size_t) alignment);
}
