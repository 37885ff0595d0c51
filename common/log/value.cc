/*
 * Turns log values into text and captures, trims and prints call stacks. FormatValue gives the
 * outer form for key=value output: it has its own branches for simple types and passes the rest
 * through DefaultText and then EscapeString. DefaultText gives the inner, unescaped form and calls
 * itself for the elements of lists and maps, so a nested value is escaped once, as part of the
 * whole text. Both choose a branch by the type the variant holds. Time texts follow the process's
 * time zone, and stack addresses are turned into names only when the stack is printed.
 */
#include "common/log/value.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/stop.h"
#include "base/utf8.h"

namespace quarnel::log {

std::string_view String(Lvl l) {
  switch (l) {
    case LvlCrit:
      return "crit";
    case LvlError:
      return "eror";
    case LvlWarn:
      return "warn";
    case LvlInfo:
      return "info";
    case LvlDebug:
      return "dbug";
  }
  // A cast can give an Lvl outside 0 to 4, such as 5 or -1; it matches no case and ends here.
  Panic("bad level");
}

namespace {

std::tm LocalTm(TimePoint t, long* nanos) {
  auto since = t.time_since_epoch();
  // floor rounds towards the past, so the rest is never negative, even before 1970: -0.25s splits
  // into -1 second and 750000000 nanoseconds. A plain duration_cast would give 0 and -250000000.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  if (nanos != nullptr) {
    *nanos = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs)
            .count());
  }
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

std::string ZoneOffset(const std::tm& tm) {
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // The sign is taken off first, so both parts divide as positive numbers. 19800 seconds become
  // 330 minutes, printed as +0530; odd seconds in the offset are dropped.
  off /= 60;
  return fmt::format("{}{:02}{:02}", sign, off / 60, off % 60);
}

// Like Go's time.Time String: date, time with trimmed fraction, offset and
// zone name.
std::string TimeDefaultText(TimePoint t) {
  long nanos = 0;
  std::tm tm = LocalTm(t, &nanos);
  std::string frac;
  if (nanos != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 gives .005000000, trimmed to .005. The
    // trimming stops in time because nanos is not 0 here.
    frac = fmt::format(".{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} {} {}",
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, frac, ZoneOffset(tm),
                     tm.tm_zone != nullptr ? tm.tm_zone : "");
}

std::string FormatFloat3(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.3f}", d);
}

// Prints the shortest text that reads back as the same double, so 2.5 stays 2.5 where FormatFloat3
// gives 2.500. NaN and infinities are caught first because libfmt would spell them nan and inf.
std::string FloatDefaultText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", d);
}

std::string CtxText(const Ctx& ctx) {
  std::string out = "map[";
  bool first = true;
  // Ctx is a std::map, so the items come out sorted by key: a=1 and b=x give map[a:1 b:x]. Keys
  // and values are not escaped here; FormatValue escapes the finished text.
  for (const auto& [k, v] : ctx) {
    if (!first) out.push_back(' ');
    first = false;
    out += k;
    out.push_back(':');
    out += DefaultText(v);
  }
  out.push_back(']');
  return out;
}

std::string LazyText(const Lazy& l) {
  return fmt::format("{{Fn:{}}}", l.fn_address());
}

// Appends "digits" of v/10^prec without trailing zeros (and without the
// point when the fraction is 0), as Go prints duration fractions; returns
// the integer part.
uint64_t FracPart(std::string* frac, uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    // Zeros are skipped only until the first nonzero digit from the right; later ones count. For
    // v=1050 and prec=3 the digits seen are 0, 5, 0, which leaves ".05" and returns 1.
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) *frac = "." + digits;
  return v;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // The negation is done on the unsigned value because the lowest int64 has no positive
  // counterpart; here it becomes 2^63 without overflow.
  uint64_t u = neg ? -static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    // Zero has its own text; the branches below would print it as 0ns.
    if (u == 0) return "0s";
    std::string unit;
    int prec;
    if (u < 1000ULL) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "\xc2\xb5s";
    } else {
      // prec is the number of decimal digits between nanoseconds and the unit, so 1234567 splits
      // into 1 and .234567, giving 1.234567ms.
      prec = 6;
      unit = "ms";
    }
    std::string frac;
    u = FracPart(&frac, u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    std::string frac;
    // The text is built from the right. 123500000000 gives 123 and .5, then 3.5s, then 2m3.5s.
    // Once a larger unit is present the smaller ones are written even when 0, as in 1h0m0s, and
    // hours are never turned into days.
    u = FracPart(&frac, u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  if (neg) out.insert(out.begin(), '-');
  return out;
}

std::string FormatTime(TimePoint t) {
  // Fractions of a second are not asked for, since this form ends at whole seconds.
  std::tm tm = LocalTm(t, nullptr);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, ZoneOffset(tm));
}

// Works in two passes. The first only decides whether the text must change; a text that needs
// nothing is appended byte for byte, invalid UTF-8 included. The second rebuilds it rune by rune.
void AppendEscaped(std::string* out, std::string_view s) {
  bool needs_quotes = false;
  bool needs_escape = false;
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t w = DecodeRune(s, i, &r);
    if (r <= U' ' || r == U'=' || r == U'"') needs_quotes = true;
    // Of these, only the backslash does not also ask for quotes, so a\b becomes a\\b without
    // quotes around it.
    if (r == U'\\' || r == U'"' || r == U'\n' || r == U'\r' || r == U'\t') {
      needs_escape = true;
    }
    i += w;
  }
  if (!needs_quotes && !needs_escape) {
    out->append(s);
    return;
  }
  // Room for the text and two quotes; escapes may still make the string grow further.
  out->reserve(out->size() + s.size() + 2);
  if (needs_quotes) out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t w = DecodeRune(s, i, &r);
    switch (r) {
      case U'\\':
      case U'"':
        out->push_back('\\');
        out->push_back(static_cast<char>(r));
        break;
      case U'\n':
        out->append("\\n");
        break;
      case U'\r':
        out->append("\\r");
        break;
      case U'\t':
        out->append("\\t");
        break;
      default:
        // Width 1 marks a byte that did not decode. A genuine U+FFFD takes three bytes and is
        // copied below like other runes, as are control characters without an escape of their own.
        if (r == 0xFFFD && w == 1) {
          out->append("\xef\xbf\xbd");
        } else {
          out->append(s.substr(i, w));
        }
    }
    i += w;
  }
  if (needs_quotes) out->push_back('"');
}

std::string EscapeString(std::string_view s) {
  std::string out;
  AppendEscaped(&out, s);
  return out;
}

std::string FormatValue(const Value& v) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Value::Nil>) {
          return "nil";
        } else if constexpr (std::is_same_v<X, TimePoint>) {
          return FormatTime(x);
        } else if constexpr (std::is_same_v<X, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<X, double>) {
          return FormatFloat3(x);
        } else if constexpr (std::is_same_v<X, int64_t> ||
                             std::is_same_v<X, uint64_t>) {
          return std::to_string(x);
        } else if constexpr (std::is_same_v<X, std::string>) {
          return EscapeString(x);
        } else {
          // Takes v, not x, because DefaultText works on a whole Value. The list [1 2] gets quotes
          // for its space, while the error text boom stays bare.
          return EscapeString(DefaultText(v));
        }
      },
      v.rep());
}

std::string DefaultText(const Value& v) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Value::Nil>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<X, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<X, int64_t> ||
                             std::is_same_v<X, uint64_t>) {
          return std::to_string(x);
        } else if constexpr (std::is_same_v<X, double>) {
          return FloatDefaultText(x);
        } else if constexpr (std::is_same_v<X, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<X, ::quarnel::Error>) {
          return x.message();
        } else if constexpr (std::is_same_v<X, TimePoint>) {
          return TimeDefaultText(x);
        } else if constexpr (std::is_same_v<X, std::chrono::nanoseconds>) {
          return FormatDuration(x);
        } else if constexpr (std::is_same_v<X, std::vector<Value>>) {
          std::string out = "[";
          for (size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out.push_back(' ');
            out += DefaultText(x[i]);
          }
          out.push_back(']');
          return out;
        } else if constexpr (std::is_same_v<X, Lazy>) {
          return LazyText(x);
        } else if constexpr (std::is_same_v<X, CallStack>) {
          return x.String();
        } else if constexpr (std::is_same_v<X, std::shared_ptr<const Ctx>>) {
          // A Rep can be built around a null pointer, which reads as an empty map instead of being
          // dereferenced.
          return x ? CtxText(*x) : "map[]";
        } else if constexpr (std::is_same_v<X, Lvl>) {
          return std::string(String(x));
        } else {
          // A type added to Rep without a branch above stops the build here.
          static_assert(std::is_same_v<X, Shown>);
          return x.text;
        }
      },
      v.rep());
}

bool Lazy::Eval(Value* out) const {
  // The constructor always sets eval_, so it is empty only in an object that has been moved from.
  if (!eval_) {
    *out = internal::LazyError("not func", "<nil>");
    return false;
  }
  // The result is not kept: each call runs the function again.
  return (*eval_)(out);
}

namespace internal {

// The problem is returned as a Value holding an Error, so it can stand in the record where the
// lazy value would have been.
Value LazyError(std::string_view what, const std::string& fn_text) {
  return Value(
      Value::Rep(NewError(fmt::format("INVALID_LAZY, {}: {}", what, fn_text))));
}

}  // namespace internal

CallStack CallStack::Trace() {
  // At most 128 addresses are taken, innermost first, so a deeper stack loses its outer end.
  void* buf[128];
  int n = backtrace(buf, 128);
  std::vector<const void*> frames;
  // Frame 0 is Trace itself.
  for (int i = 1; i < n; ++i) frames.push_back(buf[i]);
  return CallStack(std::move(frames));
}

CallStack CallStack::TrimBelow(const void* call) const {
  for (size_t i = 0; i < frames_.size(); ++i) {
    // The match is on the exact return address and the first hit wins, so under recursion the cut
    // falls at the innermost occurrence. The matching frame itself is kept.
    if (frames_[i] == call) {
      return CallStack(
          std::vector<const void*>(frames_.begin() + i, frames_.end()));
    }
  }
  return *this;
}

namespace {

// Frames of the C and C++ run-time libraries: the outer end of every stack
// (process start, thread start).
bool IsRuntimeFrame(const void* pc) {
  Dl_info info{};
  if (dladdr(pc, &info) == 0 || info.dli_fname == nullptr) return false;
  // Matching part of the path accepts version suffixes such as libc.so.6. An address that belongs
  // to no loaded file counts as the program's own.
  return std::strstr(info.dli_fname, "/libc.so") != nullptr ||
         std::strstr(info.dli_fname, "/libstdc++.so") != nullptr;
}

bool IsNamed(const void* pc, const char* prefix) {
  Dl_info info{};
  // A prefix is enough, so __libc_start also finds __libc_start_main.
  return dladdr(pc, &info) != 0 && info.dli_sname != nullptr &&
         std::strncmp(info.dli_sname, prefix, std::strlen(prefix)) == 0;
}

std::string FrameText(const void* pc) {
  Dl_info info{};
  if (dladdr(pc, &info) != 0) {
    if (info.dli_sname != nullptr) {
      int status = 0;
      char* dem =
          abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      // Names that are not mangled C++, such as main, fail to demangle and are used as they are.
      // The text is copied before the buffer, which the caller must free, is released; freeing
      // null does nothing.
      std::string name = status == 0 && dem != nullptr ? dem : info.dli_sname;
      std::free(dem);
      auto off = static_cast<const char*>(pc) -
                 static_cast<const char*>(info.dli_saddr);
      return fmt::format("{}+{:#x}", name, off);
    }
    if (info.dli_fname != nullptr) {
      // With no symbol known, the frame is given as file name and offset from where that file is
      // loaded.
      const char* base = std::strrchr(info.dli_fname, '/');
      auto off = static_cast<const char*>(pc) -
                 static_cast<const char*>(info.dli_fbase);
      return fmt::format("{}+{:#x}", base ? base + 1 : info.dli_fname, off);
    }
  }
  return fmt::format("{}", pc);
}

}  // namespace

CallStack CallStack::TrimRuntime() const {
  // end counts the frames kept. The entry frame must go first: it lies in the program's own file
  // and would stop the loop below at once. For [work, main, libc, libc, _start] end goes from 5 to
  // 4 and then to 2. The loop stops at the first other frame, so library frames further in are
  // kept.
  size_t end = frames_.size();
  // The program's own entry frame (_start) sits outside libc's start-up
  // frames; it is seldom named, so it is known by its neighbour.
  if (end > 0 && IsNamed(frames_[end - 1], "_start")) {
    --end;
  } else if (end >= 2 && IsNamed(frames_[end - 2], "__libc_start")) {
    --end;
  }
  while (end > 0 && IsRuntimeFrame(frames_[end - 1])) --end;
  return CallStack(
      std::vector<const void*>(frames_.begin(), frames_.begin() + end));
}

std::string CallStack::String() const {
  std::string out = "[";
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += FrameText(frames_[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace quarnel::log
