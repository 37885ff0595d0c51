// Mutexes and scoped locks that -Wthread-safety understands: thin wrappers
// of std::mutex and std::shared_mutex with the attributes of
// base/thread_annotations.h. Same behaviour and cost as the standard types;
// not copyable or movable. Mutex also offers lock()/unlock() so that
// std::unique_lock and std::condition_variable_any can use it.
#ifndef QUARNEL_BASE_MUTEX_H_
#define QUARNEL_BASE_MUTEX_H_

#include <mutex>
#include <shared_mutex>

#include "base/thread_annotations.h"

namespace quarnel {

class QUARNEL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() QUARNEL_ACQUIRE() { mu_.lock(); }
  void unlock() QUARNEL_RELEASE() { mu_.unlock(); }
  bool try_lock() QUARNEL_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
};

// A reader-writer mutex: many readers or one writer.
class QUARNEL_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() QUARNEL_ACQUIRE() { mu_.lock(); }
  void unlock() QUARNEL_RELEASE() { mu_.unlock(); }
  void lock_shared() QUARNEL_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() QUARNEL_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex (or a SharedMutex exclusively) for its scope.
template <typename M>
class QUARNEL_SCOPED_CAPABILITY BasicLock {
 public:
  explicit BasicLock(M& mu) QUARNEL_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~BasicLock() QUARNEL_RELEASE() { mu_.unlock(); }
  BasicLock(const BasicLock&) = delete;
  BasicLock& operator=(const BasicLock&) = delete;

 private:
  M& mu_;
};
using MutexLock = BasicLock<Mutex>;
using WriterLock = BasicLock<SharedMutex>;

// Holds a SharedMutex shared for its scope.
class QUARNEL_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) QUARNEL_ACQUIRE_SHARED(mu) : mu_(mu) {
    mu_.lock_shared();
  }
  ~ReaderLock() QUARNEL_RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace quarnel

#endif  // QUARNEL_BASE_MUTEX_H_
