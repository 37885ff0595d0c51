// The race checker (ThreadSanitizer) as the code sees it.
//
// QUARNEL_RACE_CHECKED is defined in builds under the checker, by GCC and by
// Clang alike. HandOver and TakeOver tell the checker of a hand-over that
// happens inside code it does not see (a library not built for it): every
// write of the thread that calls HandOver(p) before the call comes before
// every read of a thread after its TakeOver(p) that follows it. Elsewhere
// they do nothing. Safe from any thread; p is only a key, never read.
#ifndef QUARNEL_BASE_RACE_CHECK_H_
#define QUARNEL_BASE_RACE_CHECK_H_

#if defined(__SANITIZE_THREAD__)
#define QUARNEL_RACE_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARNEL_RACE_CHECKED 1
#endif
#endif

#if defined(QUARNEL_RACE_CHECKED)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace quarnel {

inline void HandOver([[maybe_unused]] const void* p) {
#if defined(QUARNEL_RACE_CHECKED)
  __tsan_release(const_cast<void*>(p));
#endif
}

inline void TakeOver([[maybe_unused]] const void* p) {
#if defined(QUARNEL_RACE_CHECKED)
  __tsan_acquire(const_cast<void*>(p));
#endif
}

}  // namespace quarnel

#endif  // QUARNEL_BASE_RACE_CHECK_H_
