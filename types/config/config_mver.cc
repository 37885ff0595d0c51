/*
 * Resolves settings whose value depends on the height. The dotted keys of a decoded text are split
 * once into mverKey records. UpdateFork matches those records against a fork table and collects,
 * per base key, the heights at which its versions start. Get turns a base key and a height into
 * the full key that holds there and looks that up in the shared data. Before UpdateFork has run
 * there are no version lists, so Get looks the key up exactly as it was asked for.
 */
#include "types/config/config_mver.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/stop.h"
#include "types/config/config_text.h"
#include "types/config/errors.h"
#include "types/config/tables.h"

namespace quarnel::config {
namespace {

// The pieces are views into s, so its characters must outlive them. Empty pieces are kept: "a..b"
// gives "a", "" and "b", and an empty s gives one empty piece.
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
    // A height enters data once, together with its forkname entry, so the at() in GetForkName
    // finds a name for every height that add stored.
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
  // Walks from the greatest height down and takes the first one not above the argument, which is
  // right only after sort(). With heights 50, 100 and 200 and height 199, 200 is skipped and 100
  // answers.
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

std::shared_ptr<const mverKeys> splitMverKeys(const ConfigMap& data) {
  auto keys = std::make_shared<mverKeys>();
  for (const auto& [k, value] : data) {
    std::vector<std::string_view> parts = Split(k);
    size_t n = parts.size();
    // Prefix, fork and suffix need a part each; this also keeps parts[n - 3] in range.
    if (n < 3) continue;
    mverKey key;
    key.fork = std::string(parts[n - 2]);
    key.dappFork = fmt::format("{}.{}", parts[n - 3], parts[n - 2]);
    key.prefix = JoinParts(parts, n - 2);
    key.suffix = std::string(parts[n - 1]);
    key.base = fmt::format("{}.{}", key.prefix, key.suffix);
    keys->push_back(std::move(key));
  }
  return keys;
}

mversion::mversion(std::shared_ptr<const ConfigMap> data)
    : data_(std::move(data)), keys_(splitMverKeys(*data_)) {}

mversion::mversion(std::shared_ptr<const ConfigMap> data,
                   std::shared_ptr<const mverKeys> keys)
    : data_(std::move(data)), keys_(std::move(keys)) {}

void mversion::UpdateFork(const Forks& f) {
  // The keys come split: every configuration built from one text binds
  // them again, to its own fork table.
  for (const mverKey& key : *keys_) {
    const std::string* fork = &key.fork;
    // The system name is tried first, so it wins when both names are known. A key with neither
    // gets no version and stays a plain value under its full path.
    if (!f.HasFork(*fork)) {
      fork = &key.dappFork;
      if (!f.HasFork(*fork)) continue;
    }
    int64_t height = f.GetFork(*fork);
    auto it = version_.find(key.base);
    if (it == version_.end()) {
      it = version_
               .emplace(key.base, versionList(key.base, key.prefix, key.suffix))
               .first;
    }
    it->second.add(key.base, height, *fork);
  }
  // Keys arrive in the order of their text, not of their heights, so sorting waits until the last
  // add.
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
