// Settling the C library's heap between measurements.
//
// glibc keeps most small blocks freed in a burst (a whole in-process node
// going away: over a million of them after 100000 orders) in its fast bins,
// unmerged and unsorted. The first larger requests after that merge and
// sort them all, so whatever runs next pays some 100 ms for what came
// before: a node made after a 100000-order one runs its first thousand
// orders several times slower. SettleHeap does that work at once, outside
// any timing; it also gives whole free pages back to the system, which the
// next measurement faults in again (well under a microsecond per order).
// Thread safe; costs about as long as the sorting it saves.
#ifndef QUARNEL_TESTING_HEAP_H_
#define QUARNEL_TESTING_HEAP_H_

#include <malloc.h>

namespace quarnel::testheap {

inline void SettleHeap() { malloc_trim(0); }

}  // namespace quarnel::testheap

#endif  // QUARNEL_TESTING_HEAP_H_
