// Counts the program's calls of the global operator new, so benchmarks can show
// that a frame, a trace or a rebuild allocates nothing. Link alloc_count.cpp into
// the benchmark that includes this.
#pragma once

long Bench_AllocationCount();  // operator new calls since the program started
