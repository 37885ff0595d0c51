// Multi-version values: settings that change at fork heights.
//
// A text writes them under tables beginning "mver."; a key of the form
// prefix.<fork>.suffix holds the value from that fork's height on, and the
// base key prefix.suffix (when the text has it) the value before the first
// fork. <fork> is a system fork or the fork part of a contract's fork
// (mver.exec.sub.exchange.Enable.k for "exchange.Enable").
#ifndef QUARNEL_TYPES_CONFIG_CONFIG_MVER_H_
#define QUARNEL_TYPES_CONFIG_CONFIG_MVER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "types/config/config_value.h"
#include "types/config/fork.h"

namespace quarnel::config {

// The versions of one base key.
class versionList {
 public:
  versionList(std::string key, std::string prefix, std::string suffix)
      : key(std::move(key)),
        prefix(std::move(prefix)),
        suffix(std::move(suffix)) {}

  // Adds a fork at a height. Of two forks at one height the greater name
  // (byte order) wins; replacing a smaller one logs a warning. Stops with
  // "version list key not the same" when key is not this list's key.
  void add(std::string_view key, int64_t height, std::string forkname);
  // Sorts the heights; called once every version is added.
  void sort();
  // The full key that holds at the height: prefix.<fork>.suffix of the
  // greatest fork height not above it, or the base key when none is.
  std::string GetForkName(int64_t height) const;

  std::vector<int64_t> data;  // activation heights
  std::string key;
  std::string prefix;
  std::string suffix;
  std::map<int64_t, std::string> forkname;
};

// A key of a "mver." table that may name a fork, split once: of
// prefix.<fork>.suffix (three parts or more), the fork part as a system
// fork's name (fork) and as a contract's ("<part before>.<fork>",
// dappFork), and the base key prefix.suffix.
struct mverKey {
  std::string fork;
  std::string dappFork;
  std::string prefix;
  std::string suffix;
  std::string base;
};
using mverKeys = std::vector<mverKey>;

// The keys of data of three parts or more, in data's order. The result
// depends on the keys alone, so one text's list serves every table built
// from it.
std::shared_ptr<const mverKeys> splitMverKeys(const ConfigMap& data);

class mversion {
 public:
  // A table over the "mver." leaves of a decoded text (dotted paths without
  // "config."), with no versions bound yet.
  explicit mversion(std::shared_ptr<const ConfigMap> data);
  // The same with keys = splitMverKeys(*data), already made (and shared).
  mversion(std::shared_ptr<const ConfigMap> data,
           std::shared_ptr<const mverKeys> keys);

  // Binds every versioned key to the heights of its forks. Called once,
  // when the fork table is final.
  void UpdateFork(const Forks& f);

  // The value of key at the height; a base key with versions answers with
  // the version that holds there. A missing value gives ErrNotFound after
  // the error record "mver config <key> not found".
  Result<ConfigValue> Get(std::string_view key, int64_t height) const;

  const ConfigMap& data() const { return *data_; }
  const std::map<std::string, versionList, std::less<>>& version() const {
    return version_;
  }

 private:
  std::shared_ptr<const ConfigMap> data_;
  std::shared_ptr<const mverKeys> keys_;
  std::map<std::string, versionList, std::less<>> version_;
};

// A table from a text; stops the program on a text that does not decode.
std::unique_ptr<mversion> newMversion(std::string_view cfgstring);

}  // namespace quarnel::config

#endif  // QUARNEL_TYPES_CONFIG_CONFIG_MVER_H_
