/*
 * Builds an upper camel name in one left-to-right pass, testing ASCII ranges only.
 */
#include "base/strings.h"

namespace quarnel {
namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string CamelCase(std::string_view s) {
  std::string t;
  t.reserve(s.size() + 1);
  size_t i = 0;
  if (!s.empty() && s[0] == '_') {
    // A member name needs a capital letter first.
    t.push_back('X');
    ++i;
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    // The next turn raises the letter: "a_b" gives "AB". A trailing "_" is kept.
    if (c == '_' && i + 1 < s.size() && IsLower(s[i + 1])) continue;
    // A digit skips the run copy below, so a letter after it is raised.
    if (IsDigit(c)) {
      t.push_back(c);
      continue;
    }
    if (IsLower(c)) c = static_cast<char>(c - 'a' + 'A');
    t.push_back(c);
    while (i + 1 < s.size() && IsLower(s[i + 1])) t.push_back(s[++i]);
  }
  return t;
}

}  // namespace quarnel
