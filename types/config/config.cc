/*
 * Turns one configuration text into an object that answers lookups by key, by key and height, and
 * by fork. Construction parses the text, stores defaults, attaches the text's flat and
 * multi-version values, runs the registered callbacks, and last checks the fees and settles coin
 * symbol and forks by title. Afterwards a keyed read tries the object's own values before those of
 * the text, and the typed getters reduce a failed lookup to an empty, zero or false result. Code
 * that already holds the object's lock calls the lower-case forms. A prefixed view only completes
 * the key and forwards the call.
 */
#include "types/config/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/mutex.h"
#include "base/stop.h"
#include "types/chaincfg/chaincfg.h"
#include "types/config/errors.h"
#include "types/config/tables.h"

namespace quarnel::config {
namespace {

// The prefix holds two of the three dots, so one more is allowed: "user.p.demo." passes,
// "user.p.demo" has two and fails, "user.p.a.b." has four and fails.
bool IsParaTitle(std::string_view title) {
  return std::count(title.begin(), title.end(), '.') == 3 &&
         title.starts_with(ParaKey);
}

// ---- Callback registries ----

struct Callbacks {
  Mutex mu;
  // The map is ordered, so callbacks run in name order whatever order they were filed in.
  // std::less<> lets a string_view be looked up without building a string.
  std::map<std::string, Create, std::less<>> forkInit
      QUARNEL_GUARDED_BY(mu);  // regModuleInit
  std::map<std::string, Create, std::less<>> execInit
      QUARNEL_GUARDED_BY(mu);  // regExecInit
};

// Created on first use, so registrations made by static initialisers in other source files find it
// ready, and never deleted, so it also outlives static destructors.
Callbacks& Registry() {
  static auto* r = new Callbacks();
  return *r;
}

std::vector<Create> Snapshot(
    const std::map<std::string, Create, std::less<>>& m) {
  std::vector<Create> out;
  out.reserve(m.size());
  for (const auto& [name, fn] : m) out.push_back(fn);
  return out;
}

std::vector<std::string> StrList(const Result<ConfigValue>& r) {
  std::vector<std::string> out;
  if (!r.ok()) return out;
  const ConfigList* list = r.value.AsList();
  if (list == nullptr) return out;
  for (const ConfigValue& item : *list) {
    if (const std::string* s = item.AsString()) out.push_back(*s);
  }
  return out;
}

}  // namespace

// ---- Construction ----

QuarnelConfig::QuarnelConfig(std::shared_ptr<const ParsedConfigText> parsed)
    : parsed_(std::move(parsed)),
      title_(parsed_->cfg.Title),
      forks_(std::make_unique<Forks>()) {}

QuarnelConfigPtr NewQuarnelConfig(std::string_view cfgstring) {
  std::shared_ptr<const ParsedConfigText> parsed = ParseConfigText(cfgstring);
  QuarnelConfigPtr cfg(new QuarnelConfig(parsed));
  cfg->setDefaultConfig();
  cfg->setFlatConfig();
  cfg->setMver();
  // Callbacks run with no object lock held and with the text's values in place, so they can read
  // and store through cfg. Values derived from the sections come later: TestNet, for instance, is
  // still the default false here.
  RegForkInit(cfg);
  RegExecInit(cfg);
  // Runs last because it passes the fork table, including forks the callbacks stored, to the
  // multi-version values.
  cfg->quarnelCfgInit(parsed->cfg);
  return cfg;
}

void QuarnelConfig::setDefaultConfig() {
  S("TestNet", false);
  SetMinFee(DefaultMinFee);
  for (const auto& [name, text] : chaincfg::All()) S("cfg." + name, text);
  if (!HasConf("cfg.quarnel")) S("cfg.quarnel", "");
  if (!HasConf("cfg.local")) S("cfg.local", "");
  S("TxHeight", false);
}

void QuarnelConfig::setFlatConfig() {
  MutexLock lock(mu_);
  flat_ = parsed_->flat;
}

void QuarnelConfig::setMver() {
  MutexLock lock(mu_);
  mver_ = std::make_unique<mversion>(parsed_->mver, parsed_->mverSplit);
}

// Holds the lock throughout, so it must use set, setMinFee and isLocal rather than their public
// forms, which would take the same lock again.
void QuarnelConfig::quarnelCfgInit(const Config& cfg) {
  MutexLock lock(mu_);
  if (!forks_) forks_ = std::make_unique<Forks>();
  forks_->SetTestNetFork();
  set("TestNet", isLocal() || cfg.TestNet);

  // Absent sections count as zero.
  int64_t minExecFee = cfg.Exec ? cfg.Exec->MinExecFee : 0;
  int64_t maxExecFee = cfg.Exec ? cfg.Exec->MaxExecFee : 0;
  int64_t minTxFee = cfg.Mempool ? cfg.Mempool->MinTxFee : 0;
  int64_t maxTxFee = cfg.Mempool ? cfg.Mempool->MaxTxFee : 0;
  int64_t walletMinFee = cfg.Wallet ? cfg.Wallet->MinFee : 0;
  // Equal fees pass. An absent section still takes part as zero: an exec minimum of 100000 without
  // a mempool section compares 100000 > 0 and stops.
  if (minExecFee > minTxFee || walletMinFee < minTxFee) {
    Panic(
        "config must meet: wallet.minFee >= mempool.minTxFee >= "
        "exec.minExecFee");
  }
  // Zero does not mean unlimited here: an exec maximum of 0 with a mempool maximum of 1 stops.
  if (maxExecFee < maxTxFee) {
    Panic("config must meet: mempool.maxTxFee <= exec.maxExecFee");
  }

  if (cfg.Consensus && !cfg.Consensus->MinerExecs.empty()) {
    minerExecs_ = cfg.Consensus->MinerExecs;
  }
  if (cfg.Exec) {
    if (cfg.Exec->MinExecFee < 0) Panic("fee less than zero");
    setMinFee(cfg.Exec->MinExecFee);
  }
  set("FixTime", cfg.FixTime);
  // Must follow setMinFee, which stores MaxFee as 10000 times the fee and would overwrite this. A
  // maximum of zero keeps that derived value.
  if (maxExecFee > 0) set("MaxFee", maxExecFee);

  if (!cfg.CoinSymbol.empty()) {
    if (cfg.CoinSymbol.find('-') != std::string::npos) {
      Panic("config CoinSymbol must without '-'");
    }
    coinSymbol_ = cfg.CoinSymbol;
  } else {
    if (isPara()) Panic("must config CoinSymbol in para chain");
    coinSymbol_ = "zebo";
  }

  // Title "local" takes this branch even when the text has a fork section, which is then not
  // applied.
  if (needSetForkZero()) {
    if (isLocal()) {
      forks_->setLocalFork();
      set("TxHeight", true);
      set("Debug", true);
    } else {
      forks_->setForkForParaZero();
    }
  } else if (cfg.Fork) {
    // Fork-init callbacks have already run, so one of them can still switch the check off through
    // EnableCheckFork.
    initForkConfig(forks_.get(), *cfg.Fork, enableCheckFork_);
  }

  // Comes after the branches that change fork heights, so the multi-version values are given the
  // settled ones.
  if (mver_) mver_->UpdateFork(*forks_);
}

// ---- Title rules (unlocked) ----

bool QuarnelConfig::isLocal() const { return title_ == "local"; }

bool QuarnelConfig::isPara() const { return IsParaTitle(title_); }

bool QuarnelConfig::isParaTest() const {
  return isPara() && title_.ends_with("test.");
}

bool QuarnelConfig::needSetForkZero() const {
  if (isLocal()) return true;
  const Config& cfg = parsed_->cfg;
  return isPara() && (!cfg.Fork || !cfg.Fork->System) && !cfg.EnableParaFork;
}

// ---- Keyed values ----

const ConfigValue* QuarnelConfig::find(std::string_view key) const {
  // Own values come first, which is how set overrides a key of the text without touching the
  // shared map. The pointer returned is good only while the lock is held.
  if (auto it = chainConfig_.find(key); it != chainConfig_.end()) {
    return &it->second;
  }
  if (flat_) {
    if (auto it = flat_->find(key); it != flat_->end()) return &it->second;
  }
  return nullptr;
}

void QuarnelConfig::set(std::string_view key, ConfigValue value) {
  auto it = chainConfig_.find(key);
  if (it != chainConfig_.end()) {
    it->second = std::move(value);
  } else {
    chainConfig_.emplace(std::string(key), std::move(value));
  }
}

Result<ConfigValue> QuarnelConfig::G(std::string_view key) const {
  {
    MutexLock lock(mu_);
    // The value is copied out under the lock, since a later store could change the entry behind
    // the pointer.
    if (const ConfigValue* v = find(key)) return {*v, nullptr};
  }
  TLog().Error(fmt::format("chain config {} not found", key));
  return {ConfigValue(), ErrNotFound};
}

// Missing keys, values of another type and empty text all give ""; a caller that must tell them
// apart uses G.
std::string QuarnelConfig::GStr(std::string_view name) const {
  auto [v, err] = G(name);
  if (err) return "";
  const std::string* s = v.AsString();
  return s ? *s : "";
}

int64_t QuarnelConfig::GInt(std::string_view name) const {
  auto [v, err] = G(name);
  if (err) return 0;
  return parseInt(v);
}

// Nothing is converted: a number 1 or the text "true" counts as false.
bool QuarnelConfig::IsEnable(std::string_view name) const {
  auto [v, err] = G(name);
  if (err) return false;
  const bool* b = v.AsBool();
  return b != nullptr && *b;
}

bool QuarnelConfig::HasConf(std::string_view key) const {
  MutexLock lock(mu_);
  return find(key) != nullptr;
}

void QuarnelConfig::S(std::string_view key, ConfigValue value) {
  MutexLock lock(mu_);
  if (key.starts_with("config.")) {
    if (!isLocal() && !isParaTest()) Panic("prefix config. is readonly");
    TLog().Error(fmt::format("modify {} is only for test", key));
  }
  set(key, std::move(value));
}

void QuarnelConfig::SetMinFee(int64_t fee) {
  MutexLock lock(mu_);
  setMinFee(fee);
}

void QuarnelConfig::setMinFee(int64_t fee) {
  if (fee < 0) Panic("fee less than zero");
  int64_t maxFee = 0;
  // The largest fee that passes is 922337203685477. Once 10000 times the fee fits, 10 times it
  // fits too, so the last product needs no check. Nothing is stored before both checks pass, which
  // keeps the three values consistent.
  if (__builtin_mul_overflow(fee, int64_t{10000}, &maxFee)) {
    Panicf(
        "config: fee {} too big: MaxFee (10000 times the fee) does not fit "
        "in int64",
        fee);
  }
  set("MinFee", fee);
  set("MaxFee", maxFee);
  set("MinBalanceTransfer", fee * 10);
}

Result<ConfigValue> QuarnelConfig::MG(std::string_view key,
                                      int64_t height) const {
  MutexLock lock(mu_);
  if (!mver_) Panic("mver is nil");
  return mver_->Get(key, height);
}

std::string QuarnelConfig::MGStr(std::string_view name, int64_t height) const {
  auto [v, err] = MG(name, height);
  if (err) return "";
  const std::string* s = v.AsString();
  return s ? *s : "";
}

int64_t QuarnelConfig::MGInt(std::string_view name, int64_t height) const {
  auto [v, err] = MG(name, height);
  if (err) return 0;
  return parseInt(v);
}

bool QuarnelConfig::MIsEnable(std::string_view name, int64_t height) const {
  auto [v, err] = MG(name, height);
  if (err) return false;
  const bool* b = v.AsBool();
  return b != nullptr && *b;
}

// ---- Title and coin ----

std::string QuarnelConfig::GetTitle() const {
  MutexLock lock(mu_);
  return title_;
}

std::string QuarnelConfig::GetCoinSymbol() const {
  MutexLock lock(mu_);
  return coinSymbol_;
}

void QuarnelConfig::SetTitleOnlyForTest(std::string ti) {
  MutexLock lock(mu_);
  title_ = std::move(ti);
}

bool QuarnelConfig::IsLocal() const {
  MutexLock lock(mu_);
  return isLocal();
}

bool QuarnelConfig::IsPara() const {
  MutexLock lock(mu_);
  return isPara();
}

std::string QuarnelConfig::GetParaName() const {
  MutexLock lock(mu_);
  return isPara() ? title_ : "";
}

// The prefix test is needed besides the title test: with the title "local", the name "localx"
// would otherwise match.
bool QuarnelConfig::IsMyParaExecName(std::string_view exec) const {
  return exec.starts_with(ParaKey) && exec.starts_with(GetTitle());
}

std::pair<std::string, bool> GetParaExecTitleName(std::string_view exec) {
  if (!exec.starts_with(ParaKey)) return {"", false};
  // The search starts just past the prefix, so its own dots do not count: "user.p.demo.token" has
  // its next dot at 11 and yields "user.p.demo.", while "user.p.demo" has none and yields false.
  size_t dot = exec.find('.', ParaKey.size());
  if (dot == std::string_view::npos) return {"", false};
  return {std::string(exec.substr(0, dot + 1)), true};
}

// ---- Sections and parameters ----

Result<ForkMap> QuarnelConfig::GetForks() const {
  if (!forks_) return {ForkMap(), ErrNotFound};
  return {forks_->GetAll(), nullptr};
}

// Height is fixed at 0; to learn the address at another height, read the key with MGStr.
std::string QuarnelConfig::GetFundAddr() const {
  return MGStr("mver.consensus.fundKeyAddr", 0);
}

ChainParam QuarnelConfig::GetP(int64_t height) const {
  ChainParam p;
  p.MaxTxNumber = MGInt("mver.consensus.maxTxNumber", height);
  p.PowLimitBits =
      static_cast<uint32_t>(MGInt("mver.consensus.powLimitBits", height));
  return p;
}

// ---- Forks ----

bool QuarnelConfig::IsFork(int64_t height, std::string_view fork) const {
  return forks_->IsFork(height, fork);
}

bool QuarnelConfig::IsDappFork(int64_t height, std::string_view dapp,
                               std::string_view fork) const {
  return forks_->IsDappFork(height, dapp, fork);
}

int64_t QuarnelConfig::GetFork(std::string_view fork) const {
  return forks_->GetFork(fork);
}

int64_t QuarnelConfig::GetDappFork(std::string_view dapp,
                                   std::string_view fork) const {
  return forks_->GetDappFork(dapp, fork);
}

bool QuarnelConfig::HasFork(std::string_view fork) const {
  return forks_->HasFork(fork);
}

bool QuarnelConfig::IsEnableFork(int64_t height, std::string_view fork,
                                 bool enable) const {
  return enable && IsFork(height, fork);
}

void QuarnelConfig::RegisterDappFork(std::string_view dapp,
                                     std::string_view fork, int64_t height) {
  bool zero;
  {
    MutexLock lock(mu_);
    zero = needSetForkZero();
  }
  if (zero) height = fork == "ForkBlockHash" ? 1 : 0;
  forks_->SetDappFork(dapp, fork, height);
}

// ---- Prefixed view ----

ConfQuery Conf(const QuarnelConfig* cfg, std::string_view prefix) {
  if (!prefix.starts_with("config.") && !prefix.starts_with("mver.")) {
    Panic("ConfQuery must init buy prefix config. or mver.");
  }
  // The view keeps the bare pointer, so cfg must outlive it.
  return ConfQuery(cfg, std::string(prefix));
}

std::string ConfQuery::Key(std::string_view key) const {
  // Conf never passes an empty prefix; this serves views built directly through the constructor,
  // which then use keys as given.
  if (prefix_.empty()) return std::string(key);
  return fmt::format("{}.{}", prefix_, key);
}

Result<ConfigValue> ConfQuery::G(std::string_view key) const {
  return cfg_->G(Key(key));
}

int64_t ConfQuery::GInt(std::string_view key) const {
  return cfg_->GInt(Key(key));
}

std::string ConfQuery::GStr(std::string_view key) const {
  return cfg_->GStr(Key(key));
}

bool ConfQuery::IsEnable(std::string_view key) const {
  return cfg_->IsEnable(Key(key));
}

std::vector<std::string> ConfQuery::GStrList(std::string_view key) const {
  return StrList(cfg_->G(Key(key)));
}

Result<ConfigValue> ConfQuery::MG(std::string_view key, int64_t height) const {
  return cfg_->MG(Key(key), height);
}

int64_t ConfQuery::MGInt(std::string_view key, int64_t height) const {
  return cfg_->MGInt(Key(key), height);
}

std::string ConfQuery::MGStr(std::string_view key, int64_t height) const {
  return cfg_->MGStr(Key(key), height);
}

bool ConfQuery::MIsEnable(std::string_view key, int64_t height) const {
  return cfg_->MIsEnable(Key(key), height);
}

std::vector<std::string> ConfQuery::MGStrList(std::string_view key,
                                              int64_t height) const {
  return StrList(cfg_->MG(Key(key), height));
}

// ---- Construction callbacks ----

void RegFork(std::string_view name, Create create) {
  Callbacks& r = Registry();
  MutexLock lock(r.mu);
  if (r.forkInit.find(name) != r.forkInit.end()) {
    Panicf("config: Register Init called twice for driver {}", name);
  }
  r.forkInit.emplace(std::string(name), std::move(create));
}

// Has an effect only if filed before the first construction reaches RegExecInit; a later one is
// stored but not run. The two registries are separate, so a name may appear in both.
void RegExec(std::string_view name, Create create) {
  Callbacks& r = Registry();
  MutexLock lock(r.mu);
  if (r.execInit.find(name) != r.execInit.end()) {
    Panicf("config: Register Exec called twice for driver {}", name);
  }
  r.execInit.emplace(std::string(name), std::move(create));
}

// Runs the callbacks from a copy without the registry lock, so a callback may file another; that
// one first runs at the next construction.
void RegForkInit(const QuarnelConfigPtr& cfg) {
  std::vector<Create> fns;
  {
    Callbacks& r = Registry();
    MutexLock lock(r.mu);
    fns = Snapshot(r.forkInit);
  }
  for (const Create& fn : fns) fn(cfg);
}

void RegExecInit(const QuarnelConfigPtr& cfg) {
  // Held while the callbacks run, so a racing first construction waits for
  // the executor types to exist. Marked done before they run: a callback
  // that stops is not retried.
  static Mutex once;
  static bool done QUARNEL_GUARDED_BY(once) = false;
  // Set on the thread that runs the callbacks: a callback that builds a
  // configuration comes back here and would wait for itself on once.
  static thread_local bool running = false;
  if (running) {
    Panic(
        "config: an executor-init callback built a configuration; it may only "
        "use the one it is given");
  }
  MutexLock guard(once);
  if (done) return;
  done = true;
  std::vector<Create> fns;
  {
    Callbacks& r = Registry();
    MutexLock lock(r.mu);
    fns = Snapshot(r.execInit);
  }
  // The destructor clears the flag on leaving the function, also when a callback throws, so it
  // cannot stay set on this thread.
  struct Running {
    Running() { running = true; }
    ~Running() { running = false; }
  } mark;
  for (const Create& fn : fns) fn(cfg);
}

}  // namespace quarnel::config
