// Error values and the "value and error" result shape used across the code.
//
// An Error is either nil (no error) or a handle to an error value. Errors
// compare by identity: two errors declared apart are different even when
// their texts are equal, and an error made at run time by Errorf is a fresh
// value unequal to every other. Declare process-wide errors once:
//
//   const Error ErrTxExpire = NewError("ErrTxExpire");
//
// and compare with ==.
#ifndef QUARNEL_BASE_ERROR_H_
#define QUARNEL_BASE_ERROR_H_

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quarnel {

class [[nodiscard]] Error {
 public:
  // The nil error.
  Error() = default;
  Error(std::nullptr_t) {}  // NOLINT: lets callers return nullptr as nil.

  bool ok() const { return rep_ == nullptr; }
  explicit operator bool() const { return rep_ != nullptr; }

  // The error's text; empty for nil.
  const std::string& message() const;
  // A status code carried by the error, for errors of remote calls; -1 when
  // the error carries none.
  int code() const { return rep_ ? rep_->code : -1; }

  friend bool operator==(const Error& a, const Error& b) {
    return a.rep_ == b.rep_;
  }

 private:
  struct Rep {
    std::string message;
    int code;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

  friend Error NewError(std::string message);
  friend Error NewCodedError(int code, std::string message);

  std::shared_ptr<const Rep> rep_;
};

// A new error value with the given text.
Error NewError(std::string message);
// A new error value that also carries a status code.
Error NewCodedError(int code, std::string message);

// A new error value with a formatted text.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return NewError(fmt::format(format, std::forward<Args>(args)...));
}

// A value and an error, as returned by operations that can fail. Callers
// read err first; value holds what the operation produced (which may be
// partial when err is set, where the operation says so).
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;

  bool ok() const { return err.ok(); }
};

}  // namespace quarnel

template <>
struct fmt::formatter<quarnel::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const quarnel::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(
        e.ok() ? std::string_view("<nil>") : std::string_view(e.message()),
        ctx);
  }
};

#endif  // QUARNEL_BASE_ERROR_H_
