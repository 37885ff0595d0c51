/*
 * Ends the process when an exception derived from std::exception escapes a callback.
 */
#include "base/stop.h"

#include <cstdio>
#include <cstdlib>

namespace quarnel {

void RunGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Stop& s) {
    std::fprintf(stderr, "panic: %s\n", s.message().c_str());
    // _Exit skips destructors and atexit handlers and may leave stdio buffers unwritten.
    std::fflush(stderr);
    std::_Exit(2);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "panic: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(2);
  }
}

}  // namespace quarnel
