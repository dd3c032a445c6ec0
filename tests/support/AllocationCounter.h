#pragma once

// Proves the real-time promise: a binary that links this replaces the global operator new and delete
// with counting versions. Counting happens only inside an AllocationWindow on the calling thread, so the
// test framework's own allocations elsewhere never blur the figure.

class AllocationWindow
{
public:
    AllocationWindow();
    ~AllocationWindow();

    AllocationWindow (const AllocationWindow&) = delete;
    AllocationWindow& operator= (const AllocationWindow&) = delete;

    // Allocations made on this thread since the window opened.
    long count() const;

private:
    long before;
    bool wasCounting;
};
