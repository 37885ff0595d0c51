// Settling the C library's heap between measurements.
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
// are left as they are. Thread safe.
#ifndef QUARNEL_TESTING_HEAP_H_
#define QUARNEL_TESTING_HEAP_H_

#include <malloc.h>

#include <cstddef>

namespace quarnel::testheap {

inline void SettleHeap() { mallopt(M_MXFAST, 64 * sizeof(size_t) / 4); }

}  // namespace quarnel::testheap

#endif  // QUARNEL_TESTING_HEAP_H_
