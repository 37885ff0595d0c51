/*
 * Builds, reads, prints and compares the values of the keyed table. Lists and tables sit behind
 * shared pointers to const data, so printing and comparing recurse through them. The integer rule
 * at the end never fails; it answers 0 for what it cannot read.
 */
#include "types/config/config_value.h"

#include <fmt/format.h>

#include "base/quote.h"

namespace quarnel::config {

ConfigValue::ConfigValue(ConfigList v)
    : v_(std::make_shared<const ConfigList>(std::move(v))) {}

ConfigValue::ConfigValue(ConfigTable v)
    : v_(std::make_shared<const ConfigTable>(std::move(v))) {}

const ConfigList* ConfigValue::AsList() const {
  // The pointer returned is borrowed: it lasts only while some value still shares the list.
  auto* p = std::get_if<std::shared_ptr<const ConfigList>>(&v_);
  return p ? p->get() : nullptr;
}

const ConfigTable* ConfigValue::AsTable() const {
  auto* p = std::get_if<std::shared_ptr<const ConfigTable>>(&v_);
  return p ? p->get() : nullptr;
}

std::string ConfigValue::DebugString() const {
  if (is_nil()) return "<nil>";
  if (auto* b = AsBool()) return *b ? "true" : "false";
  if (auto* i = AsInt()) return fmt::format("{}", *i);
  if (auto* d = AsDouble()) return fmt::format("{}", *d);
  if (auto* s = AsString()) return Quote(*s);
  if (auto* t = AsDateTime()) return t->text;
  std::string out;
  if (auto* l = AsList()) {
    out = "[";
    for (size_t i = 0; i < l->size(); ++i) {
      if (i > 0) out += " ";
      out += (*l)[i].DebugString();
    }
    return out + "]";
  }
  out = "map[";
  bool first = true;
  // Every other kind has returned by now, so AsTable cannot be null here.
  for (const auto& [k, v] : *AsTable()) {
    if (!first) out += " ";
    first = false;
    out += k + ":" + v.DebugString();
  }
  return out + "]";
}

bool operator==(const ConfigValue& a, const ConfigValue& b) {
  if (a.v_.index() != b.v_.index()) return false;
  // Compared by content; the variant's own comparison below would compare the shared pointers'
  // addresses.
  if (auto* l = a.AsList()) return *l == *b.AsList();
  if (auto* t = a.AsTable()) return *t == *b.AsTable();
  return a.v_ == b.v_;
}

int64_t parseInt(const ConfigValue& v) {
  if (auto* i = v.AsInt()) return *i;
  const std::string* s = v.AsString();
  if (s == nullptr || s->size() < 2 || (*s)[0] != '0' || (*s)[1] != 'x') {
    return 0;
  }
  std::string_view digits = std::string_view(*s).substr(2);
  if (digits.empty()) return 0;
  uint64_t n = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return 0;
    }
    // Another digit would push bits out. For "0x10000000000000000", n is 2^60 after sixteen
    // digits, so the seventeenth gives 0. Leading zeros never trip this.
    if (n > (UINT64_MAX >> 4)) return 0;  // out of range
    n = (n << 4) | static_cast<uint64_t>(d);
  }
  return static_cast<int64_t>(n);
}

}  // namespace quarnel::config
