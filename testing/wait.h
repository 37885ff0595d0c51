// Polling wait for tests that watch what other threads (a server's, a
// pipeline's) do without a signal to wait on.
#ifndef QUARNEL_TESTING_WAIT_H_
#define QUARNEL_TESTING_WAIT_H_

#include <chrono>
#include <thread>

namespace quarnel::testwait {

// Calls `done` every 2 ms until it answers true (then true) or `limit` has
// passed (then false).
template <typename F>
bool WaitFor(F done,
             std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quarnel::testwait

#endif  // QUARNEL_TESTING_WAIT_H_
