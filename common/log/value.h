// Values carried by log records: the items of a call, the logger's context,
// lazy values and call stacks, and their text forms.
#ifndef QUARNEL_COMMON_LOG_VALUE_H_
#define QUARNEL_COMMON_LOG_VALUE_H_

#include <fmt/format.h>
#include <google/protobuf/generated_enum_reflection.h>
#include <google/protobuf/message.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace quarnel::log {

using TimePoint = std::chrono::system_clock::time_point;

// Levels: a lower number is more severe.
enum Lvl : int {
  LvlCrit = 0,
  LvlError = 1,
  LvlWarn = 2,
  LvlInfo = 3,
  LvlDebug = 4,
};

// "crit", "eror", "warn", "info" or "dbug"; any other number stops the
// program with "bad level".
std::string_view String(Lvl l);

// The key under which problems inside a record are reported: a key that is
// not text, an odd number of items, a lazy value that cannot be evaluated.
inline constexpr std::string_view kErrorKey = "LOG_ERROR";

class Value;

// A map of items; given as the only item of a call it is expanded into
// key/value items (in no particular order).
using Ctx = std::map<std::string, Value>;

// A call stack: return addresses, innermost first.
class CallStack {
 public:
  CallStack() = default;
  explicit CallStack(std::vector<const void*> frames)
      : frames_(std::move(frames)) {}

  // The stack of the caller of Trace.
  [[gnu::noinline]] static CallStack Trace();

  // Drops the frames inside call, so the stack begins at it. A stack that
  // does not hold call is kept whole.
  CallStack TrimBelow(const void* call) const;
  // Drops the C run-time's own frames at the outer end.
  CallStack TrimRuntime() const;

  const std::vector<const void*>& frames() const { return frames_; }
  // "[frame frame ...]", each frame as symbol+offset where it can be found.
  std::string String() const;

 private:
  std::vector<const void*> frames_;
};

// A value evaluated only when a lazy handler receives the record: made from
// a function taking no arguments. A function with one result gives that
// value; one returning a std::tuple gives the list of its elements.
class Lazy {
 public:
  template <typename F>
  explicit Lazy(F fn);

  // Stores the function's value in *out and returns true, or stores the
  // error that tells why it cannot be evaluated and returns false.
  bool Eval(Value* out) const;
  // The function's address, its default text form.
  const void* fn_address() const { return addr_; }

 private:
  std::shared_ptr<const std::function<bool(Value*)>> eval_;
  const void* addr_ = nullptr;
};

// The text form of an object (a record, a formattable value): written as
// text, but not text itself, so it is no valid key.
struct Shown {
  std::string text;
};

class Value {
 public:
  struct Nil {};
  using Rep = std::variant<Nil, bool, int64_t, uint64_t, double, std::string,
                           ::quarnel::Error, TimePoint,
                           std::chrono::nanoseconds, std::vector<Value>, Lazy,
                           CallStack, std::shared_ptr<const Ctx>, Lvl, Shown>;

  Value() = default;
  explicit Value(Rep rep) : rep_(std::move(rep)) {}

  const Rep& rep() const { return rep_; }
  bool is_nil() const { return std::holds_alternative<Nil>(rep_); }
  // Text is the only valid kind of key.
  const std::string* text() const { return std::get_if<std::string>(&rep_); }
  const Lazy* lazy() const { return std::get_if<Lazy>(&rep_); }

 private:
  Rep rep_;
};

// A record's compact text form ("<nil>" for null).
Value MessageValue(const google::protobuf::Message* m);

namespace internal {

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsTuple : std::false_type {};
template <typename... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};

template <typename T>
struct IsTimePoint : std::false_type {};
template <typename D>
struct IsTimePoint<std::chrono::time_point<std::chrono::system_clock, D>>
    : std::true_type {};

template <typename T>
struct IsDuration : std::false_type {};
template <typename R, typename P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <typename D>
constexpr bool IsMessagePtr() {
  if constexpr (std::is_pointer_v<D>) {
    return std::is_base_of_v<google::protobuf::Message,
                             std::remove_cv_t<std::remove_pointer_t<D>>>;
  } else {
    return false;
  }
}

template <typename T>
struct IsSmartMessagePtr : std::false_type {};
template <typename T>
struct IsSmartMessagePtr<std::shared_ptr<T>>
    : std::is_base_of<google::protobuf::Message, std::remove_cv_t<T>> {};
template <typename T, typename Del>
struct IsSmartMessagePtr<std::unique_ptr<T, Del>>
    : std::is_base_of<google::protobuf::Message, std::remove_cv_t<T>> {};

template <typename D>
constexpr bool IsCharPtr() {
  return std::is_same_v<D, const char*> || std::is_same_v<D, char*>;
}

template <typename D>
constexpr bool IsCharArray() {
  return std::is_array_v<D> &&
         std::is_same_v<std::remove_cv_t<std::remove_extent_t<D>>, char>;
}

template <typename D>
constexpr bool Loggable();

template <typename D>
constexpr bool LoggableVector() {
  if constexpr (IsVector<D>::value) {
    return Loggable<std::remove_cv_t<typename D::value_type>>();
  } else {
    return false;
  }
}

// Whether ToValue takes a value of (decayed) type D.
template <typename D>
constexpr bool Loggable() {
  return std::is_same_v<D, Value> || std::is_same_v<D, std::nullptr_t> ||
         std::is_arithmetic_v<D> || std::is_enum_v<D> || IsCharPtr<D>() ||
         IsCharArray<D>() ||
         std::is_convertible_v<const D&, std::string_view> ||
         std::is_same_v<D, ::quarnel::Error> || IsTimePoint<D>::value ||
         IsDuration<D>::value || LoggableVector<D>() ||
         std::is_same_v<D, Lazy> || std::is_same_v<D, CallStack> ||
         std::is_same_v<D, Ctx> || std::is_same_v<D, Shown> ||
         std::is_base_of_v<google::protobuf::Message, D> || IsMessagePtr<D>() ||
         IsSmartMessagePtr<D>::value || fmt::is_formattable<D>::value;
}

}  // namespace internal

template <typename T>
concept Loggable = internal::Loggable<std::remove_cvref_t<T>>();

// The value of one item. Accepts integers, booleans, floating-point numbers,
// texts, errors, time points, durations, vectors of these, records (by
// reference or pointer), enums of records (by name), lazy values, call
// stacks, Ctx maps, and anything libfmt can format (by that text). Records
// may also come as shared or unique pointers.
template <Loggable T>
Value ToValue(T&& v) {
  using D = std::remove_cvref_t<T>;
  using R = Value::Rep;
  if constexpr (std::is_same_v<D, Value>) {
    return v;
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return Value();
  } else if constexpr (std::is_same_v<D, bool>) {
    return Value(R(static_cast<bool>(v)));
  } else if constexpr (std::is_same_v<D, Lvl>) {
    return Value(R(v));
  } else if constexpr (std::is_enum_v<D>) {
    if constexpr (google::protobuf::is_proto_enum<D>::value) {
      const auto* d = google::protobuf::GetEnumDescriptor<D>();
      const auto* ev = d->FindValueByNumber(static_cast<int>(v));
      if (ev != nullptr) return Value(R(Shown{ev->name()}));
      return Value(R(Shown{std::to_string(static_cast<int>(v))}));
    } else {
      return ToValue(static_cast<std::underlying_type_t<D>>(v));
    }
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return Value(R(static_cast<int64_t>(v)));
  } else if constexpr (std::is_integral_v<D>) {
    return Value(R(static_cast<uint64_t>(v)));
  } else if constexpr (std::is_floating_point_v<D>) {
    return Value(R(static_cast<double>(v)));
  } else if constexpr (internal::IsCharPtr<D>()) {
    if (v == nullptr) return Value();
    return Value(R(std::string(v)));
  } else if constexpr (internal::IsCharArray<D>()) {
    // Up to the first NUL, never past the array.
    std::string_view all(v, std::extent_v<D>);
    return Value(R(std::string(all.substr(0, all.find('\0')))));
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return Value(R(std::string(std::string_view(v))));
  } else if constexpr (std::is_same_v<D, ::quarnel::Error>) {
    if (v.ok()) return Value();
    return Value(R(v));
  } else if constexpr (internal::IsTimePoint<D>::value) {
    return Value(R(std::chrono::time_point_cast<TimePoint::duration>(v)));
  } else if constexpr (internal::IsDuration<D>::value) {
    return Value(R(std::chrono::duration_cast<std::chrono::nanoseconds>(v)));
  } else if constexpr (internal::IsVector<D>::value) {
    std::vector<Value> list;
    list.reserve(v.size());
    for (const auto& e : v) list.push_back(ToValue(e));
    return Value(R(std::move(list)));
  } else if constexpr (std::is_same_v<D, Lazy> ||
                       std::is_same_v<D, CallStack> ||
                       std::is_same_v<D, Shown>) {
    return Value(R(v));
  } else if constexpr (std::is_same_v<D, Ctx>) {
    return Value(R(std::make_shared<const Ctx>(v)));
  } else if constexpr (std::is_base_of_v<google::protobuf::Message, D>) {
    return MessageValue(&v);
  } else if constexpr (internal::IsMessagePtr<D>()) {
    return MessageValue(v);
  } else if constexpr (internal::IsSmartMessagePtr<D>::value) {
    return MessageValue(v.get());
  } else {
    return Value(R(Shown{fmt::format("{}", v)}));
  }
}

// Text forms.
//
// FormatValue: the key=value form of a value (nil, local time with zone
// offset, error text, true/false, three decimals, decimal, escaped text).
std::string FormatValue(const Value& v);
// The default text form, as inside a list: texts unquoted, nil as <nil>.
std::string DefaultText(const Value& v);
// Quotes and escapes a text when it needs it; else leaves it as it is.
std::string EscapeString(std::string_view s);
void AppendEscaped(std::string* out, std::string_view s);
// 2006-01-02T15:04:05-0700, local time.
std::string FormatTime(TimePoint t);
// Durations as 1.5s, 2m3s, 1h0m0s, 100ms, 1.2µs, 5ns, 0s.
std::string FormatDuration(std::chrono::nanoseconds d);

namespace internal {

Value LazyError(std::string_view what, const std::string& fn_text);

template <typename T>
constexpr bool IsFuncLike() {
  if constexpr (std::is_function_v<std::remove_pointer_t<T>> ||
                std::is_member_pointer_v<T>) {
    return true;
  } else if constexpr (std::is_class_v<T>) {
    return requires { &T::operator(); };
  } else {
    return false;
  }
}

template <typename Tuple, size_t... I>
Value TupleValue(Tuple&& t, std::index_sequence<I...>) {
  if constexpr (sizeof...(I) == 1) {
    return ToValue(std::get<0>(std::forward<Tuple>(t)));
  } else {
    std::vector<Value> list;
    list.reserve(sizeof...(I));
    (list.push_back(ToValue(std::get<I>(std::forward<Tuple>(t)))), ...);
    return Value(Value::Rep(std::move(list)));
  }
}

}  // namespace internal

template <typename F>
Lazy::Lazy(F fn) {
  using D = std::decay_t<F>;
  auto held = std::make_shared<D>(std::move(fn));
  if constexpr (std::is_pointer_v<D>) {
    addr_ = reinterpret_cast<const void*>(*held);
  } else {
    addr_ = held.get();
  }
  const std::string addr_text = fmt::format("{}", addr_);
  std::function<bool(Value*)> eval;
  if constexpr (std::is_invocable_v<D&>) {
    using Ret = std::invoke_result_t<D&>;
    using RetD = std::remove_cvref_t<Ret>;
    if constexpr (std::is_void_v<Ret>) {
      eval = [addr_text](Value* out) {
        *out = internal::LazyError("no func return val", addr_text);
        return false;
      };
    } else if constexpr (internal::IsTuple<RetD>::value) {
      constexpr size_t n = std::tuple_size_v<RetD>;
      if constexpr (n == 0) {
        eval = [addr_text](Value* out) {
          *out = internal::LazyError("no func return val", addr_text);
          return false;
        };
      } else {
        eval = [held](Value* out) {
          *out = internal::TupleValue((*held)(), std::make_index_sequence<n>());
          return true;
        };
      }
    } else {
      static_assert(Loggable<Ret>, "a lazy function must return a loggable");
      eval = [held](Value* out) {
        *out = ToValue((*held)());
        return true;
      };
    }
  } else if constexpr (internal::IsFuncLike<D>()) {
    eval = [addr_text](Value* out) {
      *out = internal::LazyError("func takes args", addr_text);
      return false;
    };
  } else {
    std::string text = "?";
    if constexpr (Loggable<D>) {
      text = DefaultText(ToValue(*held));
    }
    eval = [text](Value* out) {
      *out = internal::LazyError("not func", text);
      return false;
    };
  }
  eval_ = std::make_shared<const std::function<bool(Value*)>>(std::move(eval));
}

}  // namespace quarnel::log

#endif  // QUARNEL_COMMON_LOG_VALUE_H_
