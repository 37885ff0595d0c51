// The configuration of one chain.
//
// Built from one TOML text by NewQuarnelConfig: the decoded sections, a
// table of keyed values (every leaf of the text under "config." and its
// dotted path, plus the values the object derives itself), the
// multi-version values, the fork table, the title and the native coin's
// symbol. Contracts take part through two process-wide callback registries
// filled when the process starts: every construction runs the fork-init
// callbacks; only the first construction in the process runs the
// executor-init callbacks.
//
// Keyed values, title and coin symbol are read and written under the
// object's lock. The sections, the miner executors and the fork table are
// written only while the object is built and read without it.
#ifndef QUARNEL_TYPES_CONFIG_CONFIG_H_
#define QUARNEL_TYPES_CONFIG_CONFIG_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "types/config/config_mver.h"
#include "types/config/config_text.h"
#include "types/config/config_value.h"
#include "types/config/fork.h"

namespace quarnel::config {

// Keyed-value defaults.
inline constexpr int64_t DefaultMinFee = 100000;
// "user.p.", the prefix of a parallel chain's executor names.
inline constexpr std::string_view ParaKey = "user.p.";

// Consensus parameters at a height.
struct ChainParam {
  int64_t MaxTxNumber = 0;
  uint32_t PowLimitBits = 0;
};

class QuarnelConfig;
using QuarnelConfigPtr = std::shared_ptr<QuarnelConfig>;

// A construction callback of a contract.
using Create = std::function<void(const QuarnelConfigPtr&)>;

// Builds a configuration object from a TOML text. Stops the program on a
// text that does not decode and on the checks of the title-dependent
// stage (fee order, coin symbol, fork section).
QuarnelConfigPtr NewQuarnelConfig(std::string_view cfgstring);

class QuarnelConfig {
 public:
  QuarnelConfig(const QuarnelConfig&) = delete;
  QuarnelConfig& operator=(const QuarnelConfig&) = delete;

  // ---- Keyed values (each call takes the lock) ----

  // The value, or ErrNotFound after the error record
  // "chain config <key> not found".
  Result<ConfigValue> G(std::string_view key) const;
  // The text value, else "" (also when missing).
  std::string GStr(std::string_view name) const;
  // parseInt of the value; 0 when missing.
  int64_t GInt(std::string_view name) const;
  // The boolean value; false when missing or not a boolean.
  bool IsEnable(std::string_view name) const;
  bool IsTestNet() const { return IsEnable("TestNet"); }
  bool HasConf(std::string_view key) const;
  // Stores a value. Keys beginning "config." may be stored only under a
  // local or test parallel-chain title (with the error record
  // "modify <key> is only for test"); otherwise the program stops with
  // "prefix config. is readonly".
  void S(std::string_view key, ConfigValue value);
  // "MinFee" = fee, "MaxFee" = 10000 * fee, "MinBalanceTransfer" =
  // 10 * fee. Stops with "fee less than zero" for a negative fee and when
  // 10000 * fee does not fit in 64 bits.
  void SetMinFee(int64_t fee);

  // The same over the multi-version values at a block height.
  Result<ConfigValue> MG(std::string_view key, int64_t height) const;
  std::string MGStr(std::string_view name, int64_t height) const;
  int64_t MGInt(std::string_view name, int64_t height) const;
  bool MIsEnable(std::string_view name, int64_t height) const;

  // ---- Title and coin ----

  std::string GetTitle() const;
  std::string GetCoinSymbol() const;
  // Replaces the title only; what the construction derived from the old
  // title (keyed values, forks, coin symbol) stays.
  void SetTitleOnlyForTest(std::string ti);
  bool IsLocal() const;
  // A parallel-chain title: "user.p." at the start and exactly three dots.
  bool IsPara() const;
  // The title on a parallel chain, else "".
  std::string GetParaName() const;
  // exec begins "user.p." and begins with the title.
  bool IsMyParaExecName(std::string_view exec) const;

  // ---- Sections, lists, parameters ----

  const Config& GetModuleConfig() const { return parsed_->cfg; }
  const ConfigSubModule& GetSubConfig() const { return parsed_->sub; }
  const std::vector<std::string>& GetMinerExecs() const { return minerExecs_; }
  // A copy of the fork map, or ErrNotFound when the object has no table.
  Result<ForkMap> GetForks() const;
  // The fork table itself (null only while the object is being made).
  Forks* GetForkTable() { return forks_.get(); }
  const Forks* GetForkTable() const { return forks_.get(); }
  std::string GetFundAddr() const;
  ChainParam GetP(int64_t height) const;

  // ---- Forks ----

  void EnableCheckFork(bool enable) { enableCheckFork_ = enable; }
  bool IsFork(int64_t height, std::string_view fork) const;
  bool IsDappFork(int64_t height, std::string_view dapp,
                  std::string_view fork) const;
  int64_t GetFork(std::string_view fork) const;
  int64_t GetDappFork(std::string_view dapp, std::string_view fork) const;
  bool HasFork(std::string_view fork) const;
  // False when enable is false, else IsFork.
  bool IsEnableFork(int64_t height, std::string_view fork, bool enable) const;
  // Stores a contract's fork. While the object needs the zero fork tables
  // (title "local", or a parallel chain without a [fork] system table and
  // without EnableParaFork), the height becomes 1 for a fork named
  // "ForkBlockHash" and 0 for any other.
  void RegisterDappFork(std::string_view dapp, std::string_view fork,
                        int64_t height);
  void SetDappFork(std::string_view dapp, std::string_view fork,
                   int64_t height) {
    RegisterDappFork(dapp, fork, height);
  }

 private:
  friend QuarnelConfigPtr NewQuarnelConfig(std::string_view cfgstring);
  explicit QuarnelConfig(std::shared_ptr<const ParsedConfigText> parsed);

  // Unlocked forms, for use while mu_ is held.
  const ConfigValue* find(std::string_view key) const QUARNEL_REQUIRES(mu_);
  void set(std::string_view key, ConfigValue value) QUARNEL_REQUIRES(mu_);
  void setMinFee(int64_t fee) QUARNEL_REQUIRES(mu_);
  bool isLocal() const;
  bool isPara() const;
  bool isParaTest() const;
  bool needSetForkZero() const;

  void setDefaultConfig();
  void setFlatConfig();
  void setMver();
  void quarnelCfgInit(const Config& cfg);

  const std::shared_ptr<const ParsedConfigText> parsed_;
  std::vector<std::string> minerExecs_{"ticket"};
  std::string title_;

  mutable Mutex mu_;
  // The object's own values over the text's flat keys; a store replaces a
  // flat key by putting it here.
  ConfigMap chainConfig_ QUARNEL_GUARDED_BY(mu_);
  std::shared_ptr<const ConfigMap> flat_ QUARNEL_GUARDED_BY(mu_);
  std::unique_ptr<mversion> mver_ QUARNEL_GUARDED_BY(mu_);
  std::string coinSymbol_ QUARNEL_GUARDED_BY(mu_) = "zebo";

  std::unique_ptr<Forks> forks_;
  bool enableCheckFork_ = true;
};

// A parallel chain's title from one of its executor names: the text up to
// and including the first "." at or after position 7, and true; else "" and
// false.
std::pair<std::string, bool> GetParaExecTitleName(std::string_view exec);

// A read view that puts a prefix and "." in front of every key.
class ConfQuery {
 public:
  ConfQuery(const QuarnelConfig* cfg, std::string prefix)
      : cfg_(cfg), prefix_(std::move(prefix)) {}

  Result<ConfigValue> G(std::string_view key) const;
  int64_t GInt(std::string_view key) const;
  std::string GStr(std::string_view key) const;
  bool IsEnable(std::string_view key) const;
  // The text items of a list value, in order; other items are skipped. A
  // missing key or a value that is not a list gives an empty list.
  std::vector<std::string> GStrList(std::string_view key) const;
  Result<ConfigValue> MG(std::string_view key, int64_t height) const;
  int64_t MGInt(std::string_view key, int64_t height) const;
  std::string MGStr(std::string_view key, int64_t height) const;
  bool MIsEnable(std::string_view key, int64_t height) const;
  std::vector<std::string> MGStrList(std::string_view key,
                                     int64_t height) const;

 private:
  std::string Key(std::string_view key) const;

  const QuarnelConfig* cfg_;
  std::string prefix_;
};

// A view of cfg under prefix; a prefix that begins neither "config." nor
// "mver." stops with "ConfQuery must init buy prefix config. or mver.".
ConfQuery Conf(const QuarnelConfig* cfg, std::string_view prefix);

// ---- Construction callbacks ----

// Files a fork-init callback; a second filing under a name stops with
// "config: Register Init called twice for driver <name>".
void RegFork(std::string_view name, Create create);
// Files an executor-init callback; a second filing stops with
// "config: Register Exec called twice for driver <name>".
void RegExec(std::string_view name, Create create);
// Calls every fork-init callback with cfg.
void RegForkInit(const QuarnelConfigPtr& cfg);
// The first call in the process calls every executor-init callback with
// cfg; concurrent first calls wait until it has finished. Later calls do
// nothing. A callback must not build a configuration itself (it would wait
// for its own end): on the callback's thread that stops with
// "config: an executor-init callback built a configuration; it may only use
// the one it is given".
void RegExecInit(const QuarnelConfigPtr& cfg);

}  // namespace quarnel::config

#endif  // QUARNEL_TYPES_CONFIG_CONFIG_H_
