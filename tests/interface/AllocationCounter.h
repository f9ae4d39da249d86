// Counts the global operator new/delete calls of the test executable while a
// probe is alive, and can make allocations fail, so tests can see what the
// module allocates and frees and how it copes without memory.
#pragma once

struct AllocationProbe {
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    int allocations() const;
    int frees() const;
    // While set, every allocation fails (nothrow forms answer null).
    void failAllocations(bool fail);
};
