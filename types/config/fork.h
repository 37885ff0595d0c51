// Fork table: fork name to activation height.
//
// System forks have plain names ("ForkTxGroup"); a contract's forks are kept
// under its executor name, "." and the fork name ("exchange.Enable"). A fork
// is active at height h when h is -1 or h is at least its height; a fork the
// table does not hold has height MaxHeight, so it is never active.
#ifndef QUARNEL_TYPES_CONFIG_FORK_H_
#define QUARNEL_TYPES_CONFIG_FORK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::config {

// Height of a fork missing from the table, and of a fork configured as -1.
inline constexpr int64_t MaxHeight = 10000000000000000;

using ForkMap = std::map<std::string, int64_t, std::less<>>;

// The [fork] section of a configuration text.
struct ForkList {
  // fork name -> height; absent when the section has no such table.
  std::optional<ForkMap> System;
  // executor name -> fork name -> height.
  std::optional<std::map<std::string, ForkMap, std::less<>>> Sub;
};

// The system forks with their test-net heights, in the order written.
const std::vector<std::pair<std::string_view, int64_t>>& TestNetForks();

// No lock of its own: a table is written while its configuration is built
// and read afterwards; a caller that stores into it later must not do so
// while other tasks read it.
class Forks {
 public:
  // Stops with "name must not have dot" when key holds a ".".
  void SetFork(std::string_view key, int64_t height);
  // As SetFork for a name already present; else stops with
  // "replace a not exist key  " followed by the name.
  void ReplaceFork(std::string_view key, int64_t height);
  // Stores under dapp + "." + key; a key holding "." stops with
  // "name must not have dot".
  void SetDappFork(std::string_view dapp, std::string_view key, int64_t height);
  void ReplaceDappFork(std::string_view dapp, std::string_view key,
                       int64_t height);

  // The height, or MaxHeight after the error record
  // "get fork key not exisit -> <key>".
  int64_t GetFork(std::string_view key) const;
  bool HasFork(std::string_view key) const;
  int64_t GetDappFork(std::string_view app, std::string_view key) const;

  // height == -1 or height >= GetFork(fork). GetFork is asked in both cases,
  // so an unknown fork is logged even for -1.
  bool IsFork(int64_t height, std::string_view fork) const;
  bool IsDappFork(int64_t height, std::string_view dapp,
                  std::string_view fork) const;

  void SetAllFork(int64_t height);
  const ForkMap& GetAll() const { return forks_; }

  // Writes the system forks with their test-net heights, leaving other
  // names as they are.
  void SetTestNetFork();
  // The zero tables: every fork at 0, except ForkBlockHash and ForkRootHash
  // at 1.
  void setLocalFork();
  void setForkForParaZero();

 private:
  ForkMap forks_;
};

// The most lines naming forks that a [fork] section holds and the table
// lacks, in the message of initForkConfig.
inline constexpr size_t kMaxListedUnknownForks = 16;

// Checks the table against a [fork] section and completes it from it.
// Problems are gathered, one line each; with check on, a non-empty list
// stops the program with the whole text. The names that the section holds
// and the table lacks come from outside: each is cut as base/quote.h's Cut
// does, and beyond kMaxListedUnknownForks such lines one line "..." stands
// for the rest. Replaces the list of executor names allowed without a user
// prefix by ["none"] and the section's Sub executors. Stops with "quarnel
// fork not init" for a null table and with "fork name has too many dot" for
// a stored name of more than two parts.
void initForkConfig(Forks* f, const ForkList& forks, bool check);

}  // namespace quarnel::config

#endif  // QUARNEL_TYPES_CONFIG_FORK_H_
