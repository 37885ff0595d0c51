#include "types/config/config_mver.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/stop.h"
#include "types/config/config_text.h"
#include "types/config/errors.h"
#include "types/config/tables.h"

namespace quarnel::config {
namespace {

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find('.', start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string JoinParts(const std::vector<std::string_view>& parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace

void versionList::add(std::string_view k, int64_t height, std::string name) {
  if (k != key) Panic("version list key not the same");
  auto it = forkname.find(height);
  if (it == forkname.end()) {
    forkname.emplace(height, std::move(name));
    data.push_back(height);
    return;
  }
  if (name > it->second) {
    TLog().Warn(fmt::format(
        "{} same fork height is set: old name is '{}' new name is '{}'", key,
        it->second, name));
    it->second = std::move(name);
  }
}

void versionList::sort() { std::sort(data.begin(), data.end()); }

std::string versionList::GetForkName(int64_t height) const {
  for (auto it = data.rbegin(); it != data.rend(); ++it) {
    if (*it > height) continue;
    std::string_view name = forkname.at(*it);
    // A contract's fork is written in the key by its fork part alone.
    if (size_t dot = name.find('.'); dot != std::string_view::npos) {
      name = name.substr(dot + 1);
    }
    return fmt::format("{}.{}.{}", prefix, name, suffix);
  }
  return key;
}

mversion::mversion(std::shared_ptr<const ConfigMap> data)
    : data_(std::move(data)) {}

void mversion::UpdateFork(const Forks& f) {
  for (const auto& [k, value] : *data_) {
    std::vector<std::string_view> parts = Split(k);
    size_t n = parts.size();
    if (n < 3) continue;
    std::string fork(parts[n - 2]);
    if (!f.HasFork(fork)) {
      fork = fmt::format("{}.{}", parts[n - 3], parts[n - 2]);
      if (!f.HasFork(fork)) continue;
    }
    int64_t height = f.GetFork(fork);
    std::string prefix = JoinParts(parts, n - 2);
    std::string suffix(parts[n - 1]);
    std::string base = fmt::format("{}.{}", prefix, suffix);
    auto it = version_.find(base);
    if (it == version_.end()) {
      it = version_.emplace(base, versionList(base, prefix, suffix)).first;
    }
    it->second.add(base, height, std::move(fork));
  }
  for (auto& [k, list] : version_) list.sort();
}

Result<ConfigValue> mversion::Get(std::string_view key, int64_t height) const {
  std::string full(key);
  if (auto v = version_.find(key); v != version_.end()) {
    full = v->second.GetForkName(height);
  }
  auto it = data_->find(full);
  if (it == data_->end()) {
    TLog().Error(fmt::format("mver config {} not found", full));
    return {ConfigValue(), ErrNotFound};
  }
  return {it->second, nullptr};
}

std::unique_ptr<mversion> newMversion(std::string_view cfgstring) {
  return std::make_unique<mversion>(ParseConfigText(cfgstring)->mver);
}

}  // namespace quarnel::config
