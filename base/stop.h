// Stopping the program with a fixed message.
//
// Where the system stops the program with a message, code throws Stop. The
// few places that recover from a stop (a contract dispatcher, which turns a
// handler's stop into an error, for example) catch it; everywhere else it
// reaches the top of the entry point or of a task, where RunGuarded prints
// the message to standard error and exits non-zero.
#ifndef QUARNEL_BASE_STOP_H_
#define QUARNEL_BASE_STOP_H_

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace quarnel {

class Stop : public std::exception {
 public:
  explicit Stop(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

[[noreturn]] inline void Panic(std::string message) {
  throw Stop(std::move(message));
}

template <typename... Args>
[[noreturn]] void Panicf(fmt::format_string<Args...> format, Args&&... args) {
  throw Stop(fmt::format(format, std::forward<Args>(args)...));
}

// Runs fn; a Stop (or any other exception) escaping it is printed to
// standard error as "panic: <message>" and ends the process with status 2.
// Used at the top of the entry point and of every task.
void RunGuarded(const std::function<void()>& fn);

}  // namespace quarnel

#endif  // QUARNEL_BASE_STOP_H_
