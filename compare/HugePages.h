#pragma once

namespace compare {

// A comparison buffers whole tables (a million rows is about a hundred megabytes) and
// hands the memory back after each table, so it spends much of its time faulting fresh
// pages in. Backing the heap with transparent huge pages makes that about five hundred
// times fewer faults; glibc does so when its tunable glibc.malloc.hugetlb=1 is set, which
// it reads only at process start.
//
// Call first thing in main(): unless the tunable is already set, re-executes the program
// once with it added to GLIBC_TUNABLES. Returns normally when that is not possible (no
// /proc, exec refused); the program then runs as it is, only slower.
void runWithHugePageHeap(char** argv);

} // namespace compare
