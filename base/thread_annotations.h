// Clang's thread-safety attributes, for -Wthread-safety: a mutex is a
// CAPABILITY, the data it protects is QUARNEL_GUARDED_BY it, and functions
// state what they need held (REQUIRES) or must not hold (EXCLUDES). Other
// compilers see nothing. Use with the annotated locks of base/mutex.h;
// std::mutex and std::lock_guard carry no attributes in libstdc++.
#ifndef QUARNEL_BASE_THREAD_ANNOTATIONS_H_
#define QUARNEL_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define QUARNEL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QUARNEL_THREAD_ATTRIBUTE(x)
#endif

#define QUARNEL_CAPABILITY(x) QUARNEL_THREAD_ATTRIBUTE(capability(x))
#define QUARNEL_SCOPED_CAPABILITY QUARNEL_THREAD_ATTRIBUTE(scoped_lockable)
#define QUARNEL_GUARDED_BY(x) QUARNEL_THREAD_ATTRIBUTE(guarded_by(x))
#define QUARNEL_PT_GUARDED_BY(x) QUARNEL_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define QUARNEL_REQUIRES(...) \
  QUARNEL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define QUARNEL_REQUIRES_SHARED(...) \
  QUARNEL_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define QUARNEL_ACQUIRE(...) \
  QUARNEL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define QUARNEL_ACQUIRE_SHARED(...) \
  QUARNEL_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define QUARNEL_RELEASE(...) \
  QUARNEL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define QUARNEL_RELEASE_SHARED(...) \
  QUARNEL_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define QUARNEL_RELEASE_GENERIC(...) \
  QUARNEL_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define QUARNEL_TRY_ACQUIRE(...) \
  QUARNEL_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define QUARNEL_EXCLUDES(...) \
  QUARNEL_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define QUARNEL_RETURN_CAPABILITY(x) QUARNEL_THREAD_ATTRIBUTE(lock_returned(x))
#define QUARNEL_NO_THREAD_SAFETY_ANALYSIS \
  QUARNEL_THREAD_ATTRIBUTE(no_thread_safety_analysis)

#endif  // QUARNEL_BASE_THREAD_ANNOTATIONS_H_
