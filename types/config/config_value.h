// Values of the configuration's keyed table: what a TOML leaf decodes to, or
// whatever a caller stores.
#ifndef QUARNEL_TYPES_CONFIG_CONFIG_VALUE_H_
#define QUARNEL_TYPES_CONFIG_CONFIG_VALUE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quarnel::config {

// A TOML date, time or date-time, in its RFC 3339 text form.
struct ConfigDateTime {
  std::string text;
  friend bool operator==(const ConfigDateTime&,
                         const ConfigDateTime&) = default;
};

class ConfigValue;
using ConfigList = std::vector<ConfigValue>;
using ConfigTable = std::map<std::string, ConfigValue, std::less<>>;
// Flat key to value.
using ConfigMap = std::map<std::string, ConfigValue, std::less<>>;

// Nil, a boolean, a signed 64-bit integer, a double, a text, a date-time, a
// list or a table. Lists and tables are immutable once made and shared
// between copies.
class ConfigValue {
 public:
  ConfigValue() = default;
  ConfigValue(bool v) : v_(v) {}  // NOLINT: values convert implicitly.
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) ConfigValue(T v)
      : v_(static_cast<int64_t>(v)) {}                     // NOLINT
  ConfigValue(double v) : v_(v) {}                         // NOLINT
  ConfigValue(std::string v) : v_(std::move(v)) {}         // NOLINT
  ConfigValue(std::string_view v) : v_(std::string(v)) {}  // NOLINT
  ConfigValue(const char* v) : v_(std::string(v)) {}       // NOLINT
  ConfigValue(ConfigDateTime v) : v_(std::move(v)) {}      // NOLINT
  ConfigValue(ConfigList v);                               // NOLINT
  ConfigValue(ConfigTable v);                              // NOLINT

  bool is_nil() const { return v_.index() == 0; }
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const int64_t* AsInt() const { return std::get_if<int64_t>(&v_); }
  const double* AsDouble() const { return std::get_if<double>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const ConfigDateTime* AsDateTime() const {
    return std::get_if<ConfigDateTime>(&v_);
  }
  const ConfigList* AsList() const;
  const ConfigTable* AsTable() const;

  // A short text form for messages: texts quoted, lists in brackets.
  std::string DebugString() const;

  friend bool operator==(const ConfigValue& a, const ConfigValue& b);

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string,
               ConfigDateTime, std::shared_ptr<const ConfigList>,
               std::shared_ptr<const ConfigTable>>
      v_;
};

// The integer rule of the getters: an integer unchanged; a text of at least
// two characters beginning "0x" read as unsigned 64-bit hexadecimal after
// the prefix and returned with the same 64 bits; anything else 0.
int64_t parseInt(const ConfigValue& v);

}  // namespace quarnel::config

#endif  // QUARNEL_TYPES_CONFIG_CONFIG_VALUE_H_
