/*
 * Keeps fork heights in one sorted map, where system forks and the "executor.fork" names of
 * contracts share the key space and the dot tells them apart. The setters therefore refuse a dot
 * in the fork part, and the lookups for contracts join the two parts and go through the plain
 * ones. A table is filled first, then optionally levelled by the zero tables, and initForkConfig
 * compares it with a [fork] section and writes that section's heights over it. That last step also
 * replaces the process's list of allowed executors.
 */
#include "types/config/fork.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/stop.h"
#include "types/config/tables.h"

namespace quarnel::config {
namespace {

// The parts are views into s, so s must outlive them. There is one part more than there are
// separators, empty ones included: "ForkTxGroup" gives one part, "exchange.Enable" two and an
// empty text one empty part.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// A configured height of -1 means never.
int64_t ConfiguredHeight(int64_t h) { return h == -1 ? MaxHeight : h; }

}  // namespace

const std::vector<std::pair<std::string_view, int64_t>>& TestNetForks() {
  // Allocated once and never freed, so the returned reference stays valid even while other static
  // objects are destroyed at exit.
  static const auto* table =
      new std::vector<std::pair<std::string_view, int64_t>>{
          {"ForkChainParamV1", 110000},
          {"ForkChainParamV2", 1692674},
          {"ForkCheckTxDup", 75260},
          {"ForkBlockHash", 209186},
          {"ForkMinerTime", 350000},
          {"ForkTransferExec", 408400},
          {"ForkExecKey", 408400},
          {"ForkWithdraw", 480000},
          {"ForkTxGroup", 408400},
          {"ForkResetTx0", 453400},
          {"ForkExecRollback", 706531},
          {"ForkTxHeight", 806578},
          {"ForkCheckBlockTime", 1200000},
          {"ForkMultiSignAddress", 1298600},
          {"ForkStateDBSet", 1572391},
          {"ForkBlockCheck", 1560000},
          {"ForkLocalDBAccess", 1572391},
          {"ForkTxGroupPara", 1687250},
          {"ForkBase58AddressCheck", 1800000},
          {"ForkEnableParaRegExec", 0},
          {"ForkCacheDriver", 2580000},
          {"ForkTicketFundAddrV1", 3350000},
          {"ForkRootHash", 4500000},
      };
  return *table;
}

void Forks::SetFork(std::string_view key, int64_t height) {
  if (key.find('.') != std::string_view::npos) {
    Panic("name must not have dot");
  }
  forks_.insert_or_assign(std::string(key), height);
}

void Forks::ReplaceFork(std::string_view key, int64_t height) {
  // Presence is tested before the dot, so a dotted name that is missing is reported as missing,
  // while a contract's fork that is present stops at the dot check.
  auto it = forks_.find(key);
  if (it == forks_.end()) {
    Panicf("replace a not exist key  {}", key);
  }
  if (key.find('.') != std::string_view::npos) {
    Panic("name must not have dot");
  }
  it->second = height;
}

void Forks::SetDappFork(std::string_view dapp, std::string_view key,
                        int64_t height) {
  // Only key is checked here. A dot in dapp would give a name of three parts, which initForkConfig
  // stops on.
  if (key.find('.') != std::string_view::npos) {
    Panic("name must not have dot");
  }
  forks_.insert_or_assign(fmt::format("{}.{}", dapp, key), height);
}

void Forks::ReplaceDappFork(std::string_view dapp, std::string_view key,
                            int64_t height) {
  // Presence first, as in ReplaceFork: a missing name is reported as missing
  // even when its fork part holds a dot.
  std::string name = fmt::format("{}.{}", dapp, key);
  auto it = forks_.find(name);
  if (it == forks_.end()) {
    Panicf("replace a not exist key  {}", name);
  }
  if (key.find('.') != std::string_view::npos) {
    Panic("name must not have dot");
  }
  it->second = height;
}

int64_t Forks::GetFork(std::string_view key) const {
  auto it = forks_.find(key);
  if (it == forks_.end()) {
    TLog().Error(fmt::format("get fork key not exisit -> {}", key));
    return MaxHeight;
  }
  return it->second;
}

bool Forks::HasFork(std::string_view key) const {
  return forks_.find(key) != forks_.end();
}

int64_t Forks::GetDappFork(std::string_view app, std::string_view key) const {
  return GetFork(fmt::format("{}.{}", app, key));
}

bool Forks::IsFork(int64_t height, std::string_view fork) const {
  int64_t h = GetFork(fork);
  // With ForkTxGroup at 408400, height 408399 gives false and 408400 gives true.
  return height == -1 || height >= h;
}

bool Forks::IsDappFork(int64_t height, std::string_view dapp,
                       std::string_view fork) const {
  return IsFork(height, fmt::format("{}.{}", dapp, fork));
}

void Forks::SetAllFork(int64_t height) {
  // Changes only names already present; an empty table stays empty.
  for (auto& [name, h] : forks_) h = height;
}

void Forks::SetTestNetFork() {
  for (const auto& [name, height] : TestNetForks()) SetFork(name, height);
}

void Forks::setLocalFork() {
  // Must come before the two replacements, which it would otherwise reset to 0. Both names must
  // already be in the table, for example through SetTestNetFork, or ReplaceFork stops.
  SetAllFork(0);
  ReplaceFork("ForkBlockHash", 1);
  ReplaceFork("ForkRootHash", 1);
}

void Forks::setForkForParaZero() {
  SetAllFork(0);
  ReplaceFork("ForkBlockHash", 1);
  ReplaceFork("ForkRootHash", 1);
}

void initForkConfig(Forks* f, const ForkList& forks, bool check) {
  if (f == nullptr) Panic("quarnel fork not init");
  std::string problems;
  const ForkMap& table = f->GetAll();
  for (const auto& [name, height] : table) {
    if (name.find('.') != std::string::npos) continue;
    // Without a System table every plain name counts as missing.
    if (!forks.System || forks.System->find(name) == forks.System->end()) {
      problems += fmt::format("system fork {} not config\n", name);
    }
  }
  for (const auto& [name, height] : table) {
    std::vector<std::string_view> parts = Split(name, '.');
    if (parts.size() == 1) continue;
    // Stops whether or not check is on.
    if (parts.size() > 2) Panic("fork name has too many dot");
    std::string_view exec = parts[0];
    std::string_view fork = parts[1];
    bool missing = false;
    if (!forks.Sub) {
      // With Sub present, an executor that has no table there is passed over and its forks keep
      // their heights. A fork is missing only if its executor's table lacks it, or if there is no
      // Sub at all.
      missing = true;
    } else if (auto it = forks.Sub->find(exec); it != forks.Sub->end()) {
      missing = it->second.find(fork) == it->second.end();
    }
    if (missing) {
      problems += fmt::format("exec {} name {} not config\n", exec, fork);
    }
  }
  // Names the table lacks are the section's own: a huge section must not
  // make a huge message.
  size_t unknown = 0;
  // System and executor names share one counter: 20 unknown names give 16 lines and a single
  // marker line.
  auto addUnknown = [&](const std::string& line) {
    if (unknown < kMaxListedUnknownForks) {
      problems += line;
    } else if (unknown == kMaxListedUnknownForks) {
      problems += fmt::format("{}\n", kCutMarker);
    }
    ++unknown;
  };
  if (forks.System) {
    for (const auto& [name, height] : *forks.System) {
      // Has to be asked before SetFork below, which adds the name and would make each one look
      // known.
      if (!f->HasFork(name)) {
        addUnknown(fmt::format("system fork not exist : {}\n", Cut(name)));
      }
      f->SetFork(name, ConfiguredHeight(height));
    }
  }
  // Built whole and swapped in once, so a concurrent reader never sees the
  // list cut back to ["none"].
  std::vector<std::string> allow{std::string(ExecerNone)};
  if (forks.Sub) {
    for (const auto& [exec, subforks] : *forks.Sub) {
      // An executor is allowed even when its table of forks is empty.
      allow.push_back(exec);
      for (const auto& [fork, height] : subforks) {
        if (!f->HasFork(fmt::format("{}.{}", exec, fork))) {
          addUnknown(fmt::format("exec fork not exist : exec = {} key = {}\n",
                                 Cut(exec), Cut(fork)));
        }
        f->SetDappFork(exec, fork, ConfiguredHeight(height));
      }
    }
  }
  ReplaceAllowUserExec(std::move(allow));
  // Comes last, so with check off the problems are dropped and the table and the allowed list are
  // still completed.
  if (check && !problems.empty()) Panic(problems);
}

}  // namespace quarnel::config
