// Settling and measuring the heap between measurements.
//
// glibc keeps most small blocks freed in a burst (a whole in-process node
// going away: 1.3 million of them, 110 MB, after 100000 orders) in its fast
// bins, unmerged. The first larger request after that merges them all, so
// whatever runs next pays about 100 ms for what came before: a node made
// after a 100000-order one ran its first thousand orders several times
// slower. SettleHeap does that merge at once, outside any timing, and keeps
// the memory (malloc_trim would merge too, but it also hands the free pages
// back to the system, and the next measurement then faults them in again).
//
// Setting the fast-bin limit is glibc's one call that merges the fast bins
// of the main arena without giving memory back; it is set to the library's
// default, which nothing in this project changes. Arenas of other threads
// are left as they are. Where tcmalloc serves the program (the benchmarks
// of a build with QUARNEL_TCMALLOC), glibc's heap is unused and the call
// costs nothing; tcmalloc keeps freed blocks in per-size lists that need no
// merging.
//
// HeapInUse is the number of bytes the program holds in blocks it was given
// and has not freed, from whichever of the two allocators serves it.
//
// Both are thread safe.
#ifndef QUARNEL_TESTING_HEAP_H_
#define QUARNEL_TESTING_HEAP_H_

#include <malloc.h>

#include <cstddef>

// tcmalloc's own figures, present only where it is linked in.
extern "C" int MallocExtension_GetNumericProperty(const char* property,
                                                  size_t* value)
    __attribute__((weak));

namespace quarnel::testheap {

inline void SettleHeap() { mallopt(M_MXFAST, 64 * sizeof(size_t) / 4); }

inline size_t HeapInUse() {
  size_t bytes = 0;
  if (MallocExtension_GetNumericProperty != nullptr &&
      MallocExtension_GetNumericProperty("generic.current_allocated_bytes",
                                         &bytes) != 0) {
    return bytes;
  }
  malloc_trim(0);
  return mallinfo2().uordblks;
}

}  // namespace quarnel::testheap

#endif  // QUARNEL_TESTING_HEAP_H_
