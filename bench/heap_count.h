// Heap accounting for benchmarks: heap_count.cpp replaces operator new and
// delete in the benchmark that links it and counts the live bytes and their
// peak.
#pragma once

namespace heapcount {

// Bytes allocated through operator new and not yet freed.
long long live();
// Starts a new peak at the current live bytes and returns them.
long long resetPeak();
// The highest live count since the last resetPeak().
long long peak();

} // namespace heapcount
