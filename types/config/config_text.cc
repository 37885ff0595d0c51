#include "types/config/config_text.h"

#include <fmt/format.h>
#include <pthread.h>
#include <toml++/toml.h>

#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/quote.h"
#include "base/stop.h"

namespace quarnel::config {
namespace {

// ---- Messages ----

std::string_view TomlTypeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "datetime";
    default:
      return "none";
  }
}

[[noreturn]] void Incompatible(const toml::node& n, const std::string& path,
                               std::string_view dest) {
  Panicf(
      "toml: line {} (key \"{}\"): incompatible types: TOML value has type "
      "{}; destination has type {}",
      n.source().begin.line, Cut(path), TomlTypeName(n), dest);
}

[[noreturn]] void OutOfRange(const toml::node& n, const std::string& path,
                             int64_t v, std::string_view dest) {
  Panicf("toml: line {} (key \"{}\"): {} is out of range for {}",
         n.source().begin.line, Cut(path), v, dest);
}

std::string Join(const std::string& path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string out;
  out.reserve(path.size() + 1 + key.size());
  out += path;
  out += '.';
  out += key;
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// ---- Typed binding ----

void Decode(std::string& out, const toml::node& n, const std::string& path) {
  const auto* v = n.as_string();
  if (v == nullptr) Incompatible(n, path, "string");
  out = v->get();
}

void Decode(bool& out, const toml::node& n, const std::string& path) {
  const auto* v = n.as_boolean();
  if (v == nullptr) Incompatible(n, path, "bool");
  out = v->get();
}

void Decode(int64_t& out, const toml::node& n, const std::string& path) {
  const auto* v = n.as_integer();
  if (v == nullptr) Incompatible(n, path, "int64");
  out = v->get();
}

void Decode(int32_t& out, const toml::node& n, const std::string& path) {
  const auto* v = n.as_integer();
  if (v == nullptr) Incompatible(n, path, "int32");
  int64_t x = v->get();
  if (x < std::numeric_limits<int32_t>::min() ||
      x > std::numeric_limits<int32_t>::max()) {
    OutOfRange(n, path, x, "int32");
  }
  out = static_cast<int32_t>(x);
}

void Decode(uint32_t& out, const toml::node& n, const std::string& path) {
  const auto* v = n.as_integer();
  if (v == nullptr) Incompatible(n, path, "uint32");
  int64_t x = v->get();
  if (x < 0 || x > int64_t{std::numeric_limits<uint32_t>::max()}) {
    OutOfRange(n, path, x, "uint32");
  }
  out = static_cast<uint32_t>(x);
}

void Decode(std::vector<std::string>& out, const toml::node& n,
            const std::string& path) {
  const auto* a = n.as_array();
  if (a == nullptr) Incompatible(n, path, "[]string");
  std::vector<std::string> items;
  items.reserve(a->size());
  for (const toml::node& e : *a) {
    const auto* s = e.as_string();
    if (s == nullptr) Incompatible(e, path, "string");
    items.push_back(s->get());
  }
  out = std::move(items);
}

void Decode(std::optional<ForkMap>& out, const toml::node& n,
            const std::string& path) {
  const auto* t = n.as_table();
  if (t == nullptr) Incompatible(n, path, "map[string]int64");
  if (!out) out.emplace();
  for (const auto& [k, v] : *t) {
    int64_t h = 0;
    Decode(h, v, Join(path, k.str()));
    out->insert_or_assign(std::string(k.str()), h);
  }
}

void Decode(std::optional<std::map<std::string, ForkMap, std::less<>>>& out,
            const toml::node& n, const std::string& path) {
  const auto* t = n.as_table();
  if (t == nullptr) Incompatible(n, path, "map[string]map[string]int64");
  if (!out) out.emplace();
  for (const auto& [k, v] : *t) {
    std::optional<ForkMap> inner;
    auto it = out->find(k.str());
    if (it != out->end()) inner = std::move(it->second);
    Decode(inner, v, Join(path, k.str()));
    out->insert_or_assign(std::string(k.str()), std::move(*inner));
  }
}

template <typename S>
struct Field {
  std::string_view name;
  void (*set)(S&, const toml::node&, const std::string&);
};

template <typename S>
const std::vector<Field<S>>& Fields();

template <typename S>
void DecodeTable(S& out, const toml::table& t, const std::string& path) {
  const std::vector<Field<S>>& fields = Fields<S>();
  for (const auto& [k, v] : t) {
    std::string_view key = k.str();
    const Field<S>* match = nullptr;
    for (const Field<S>& f : fields) {
      if (f.name == key) {
        match = &f;
        break;
      }
    }
    if (match == nullptr) {
      for (const Field<S>& f : fields) {
        if (EqualFoldAscii(f.name, key)) {
          match = &f;
          break;
        }
      }
    }
    if (match != nullptr) match->set(out, v, Join(path, key));
  }
}

template <typename S>
void Decode(std::optional<S>& out, const toml::node& n,
            const std::string& path) {
  const auto* t = n.as_table();
  if (t == nullptr) Incompatible(n, path, "table");
  if (!out) out.emplace();
  DecodeTable(*out, *t, path);
}

template <auto Member, typename S>
void SetField(S& s, const toml::node& n, const std::string& path) {
  Decode(s.*Member, n, path);
}

#define QF(S, name) \
  Field<S> { #name, &SetField < &S::name, S> }

template <>
const std::vector<Field<Log>>& Fields<Log>() {
  static const auto* f = new std::vector<Field<Log>>{
      QF(Log, Loglevel),       QF(Log, LogConsoleLevel), QF(Log, LogFile),
      QF(Log, MaxFileSize),    QF(Log, MaxBackups),      QF(Log, MaxAge),
      QF(Log, LocalTime),      QF(Log, Compress),        QF(Log, CallerFile),
      QF(Log, CallerFunction),
  };
  return *f;
}

template <>
const std::vector<Field<Store>>& Fields<Store>() {
  static const auto* f = new std::vector<Field<Store>>{
      QF(Store, Name),    QF(Store, Driver),         QF(Store, DbPath),
      QF(Store, DbCache), QF(Store, LocalDBVersion), QF(Store, StoreDBVersion),
  };
  return *f;
}

template <>
const std::vector<Field<Consensus>>& Fields<Consensus>() {
  static const auto* f = new std::vector<Field<Consensus>>{
      QF(Consensus, Name),       QF(Consensus, GenesisBlockTime),
      QF(Consensus, Minerstart), QF(Consensus, Genesis),
      QF(Consensus, HotkeyAddr), QF(Consensus, ForceMining),
      QF(Consensus, MinerExecs),
  };
  return *f;
}

template <>
const std::vector<Field<Mempool>>& Fields<Mempool>() {
  static const auto* f = new std::vector<Field<Mempool>>{
      QF(Mempool, Name),        QF(Mempool, PoolCacheSize),
      QF(Mempool, MinTxFee),    QF(Mempool, MaxTxFee),
      QF(Mempool, ForceAccept), QF(Mempool, MaxTxNumPerAccount),
      QF(Mempool, MaxTxLast),   QF(Mempool, IsLevelFee),
  };
  return *f;
}

template <>
const std::vector<Field<BlockChain>>& Fields<BlockChain>() {
  static const auto* f = new std::vector<Field<BlockChain>>{
      QF(BlockChain, DefCacheSize),
      QF(BlockChain, MaxFetchBlockNum),
      QF(BlockChain, TimeoutSeconds),
      QF(BlockChain, BatchBlockNum),
      QF(BlockChain, Driver),
      QF(BlockChain, DbPath),
      QF(BlockChain, DbCache),
      QF(BlockChain, IsStrongConsistency),
      QF(BlockChain, SingleMode),
      QF(BlockChain, Batchsync),
      QF(BlockChain, IsRecordBlockSequence),
      QF(BlockChain, IsParaChain),
      QF(BlockChain, EnableTxQuickIndex),
      QF(BlockChain, EnableReExecLocal),
      QF(BlockChain, RollbackBlock),
      QF(BlockChain, RollbackSave),
      QF(BlockChain, OnChainTimeout),
  };
  return *f;
}

template <>
const std::vector<Field<Wallet>>& Fields<Wallet>() {
  static const auto* f = new std::vector<Field<Wallet>>{
      QF(Wallet, MinFee),  QF(Wallet, Driver),   QF(Wallet, DbPath),
      QF(Wallet, DbCache), QF(Wallet, SignType),
  };
  return *f;
}

template <>
const std::vector<Field<P2P>>& Fields<P2P>() {
  static const auto* f = new std::vector<Field<P2P>>{
      QF(P2P, Port),         QF(P2P, Driver),          QF(P2P, DbPath),
      QF(P2P, DbCache),      QF(P2P, GrpcLogFile),     QF(P2P, IsSeed),
      QF(P2P, ServerStart),  QF(P2P, Seeds),           QF(P2P, Enable),
      QF(P2P, MsgCacheSize), QF(P2P, InnerSeedEnable), QF(P2P, InnerBounds),
      QF(P2P, UseGithub),    QF(P2P, WaitPid),         QF(P2P, LightTxTTL),
      QF(P2P, MaxTTL),       QF(P2P, Channel),         QF(P2P, FixedSeed),
  };
  return *f;
}

template <>
const std::vector<Field<RPC>>& Fields<RPC>() {
  static const auto* f = new std::vector<Field<RPC>>{
      QF(RPC, JrpcBindAddr),      QF(RPC, GrpcBindAddr),
      QF(RPC, Whitlist),          QF(RPC, Whitelist),
      QF(RPC, JrpcFuncWhitelist), QF(RPC, GrpcFuncWhitelist),
      QF(RPC, JrpcFuncBlacklist), QF(RPC, GrpcFuncBlacklist),
      QF(RPC, EnableTLS),         QF(RPC, EnableTrace),
      QF(RPC, CertFile),          QF(RPC, KeyFile),
  };
  return *f;
}

template <>
const std::vector<Field<Exec>>& Fields<Exec>() {
  static const auto* f = new std::vector<Field<Exec>>{
      QF(Exec, MinExecFee), QF(Exec, MaxExecFee),
      QF(Exec, IsFree),     QF(Exec, EnableStat),
      QF(Exec, EnableMVCC), QF(Exec, DisableAddrIndex),
      QF(Exec, Alias),      QF(Exec, SaveTokenTxList),
  };
  return *f;
}

template <>
const std::vector<Field<Pprof>>& Fields<Pprof>() {
  static const auto* f = new std::vector<Field<Pprof>>{QF(Pprof, ListenAddr)};
  return *f;
}

template <>
const std::vector<Field<ForkList>>& Fields<ForkList>() {
  static const auto* f = new std::vector<Field<ForkList>>{
      QF(ForkList, System),
      QF(ForkList, Sub),
  };
  return *f;
}

template <>
const std::vector<Field<HealthCheck>>& Fields<HealthCheck>() {
  static const auto* f = new std::vector<Field<HealthCheck>>{
      QF(HealthCheck, ListenAddr),
      QF(HealthCheck, CheckInterval),
      QF(HealthCheck, UnSyncMaxTimes),
  };
  return *f;
}

template <>
const std::vector<Field<Config>>& Fields<Config>() {
  static const auto* f = new std::vector<Field<Config>>{
      QF(Config, Title),      QF(Config, Version),
      QF(Config, Log),        QF(Config, Store),
      QF(Config, Consensus),  QF(Config, Mempool),
      QF(Config, BlockChain), QF(Config, Wallet),
      QF(Config, P2P),        QF(Config, RPC),
      QF(Config, Exec),       QF(Config, TestNet),
      QF(Config, FixTime),    QF(Config, Pprof),
      QF(Config, Fork),       QF(Config, Health),
      QF(Config, CoinSymbol), QF(Config, EnableParaFork),
  };
  return *f;
}

#undef QF

// ---- Generic values ----

std::string DateTimeText(const toml::node& n) {
  std::ostringstream os;
  if (const auto* d = n.as_date()) {
    os << d->get();
  } else if (const auto* t = n.as_time()) {
    os << t->get();
  } else if (const auto* dt = n.as_date_time()) {
    os << dt->get();
  }
  return os.str();
}

ConfigValue ToValue(const toml::node& n);

// Lists and tables have helpers of their own, so that the frame that
// recurses holds only what its own kind needs. The recursion is as deep as
// the tree, which is bounded before.
ConfigValue ListValue(const toml::array& a) {
  ConfigList items;
  items.reserve(a.size());
  for (const toml::node& e : a) items.push_back(ToValue(e));
  return ConfigValue(std::move(items));
}

ConfigValue TableValue(const toml::table& t) {
  ConfigTable out;
  for (const auto& [k, v] : t) out.emplace(std::string(k.str()), ToValue(v));
  return ConfigValue(std::move(out));
}

ConfigValue ToValue(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return ConfigValue(n.as_string()->get());
    case toml::node_type::integer:
      return ConfigValue(n.as_integer()->get());
    case toml::node_type::floating_point:
      return ConfigValue(n.as_floating_point()->get());
    case toml::node_type::boolean:
      return ConfigValue(n.as_boolean()->get());
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return ConfigValue(ConfigDateTime{DateTimeText(n)});
    case toml::node_type::array:
      return ListValue(*n.as_array());
    case toml::node_type::table:
      return TableValue(*n.as_table());
    default:
      return ConfigValue();
  }
}

// Every leaf (anything but a table) under "config." and its dotted path;
// leaves whose path begins "mver." also go to mver under the path itself.
// Walks the tables with a stack of its own and one path text that grows and
// shrinks with it.
void Flatten(const toml::table& root, ConfigMap* flat, ConfigMap* mver) {
  struct Level {
    toml::table::const_iterator next;
    toml::table::const_iterator end;
    size_t path_size;  // of the table's own path
  };
  std::vector<Level> stack;
  stack.push_back(Level{root.cbegin(), root.cend(), 0});
  std::string path;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    const auto& [k, v] = *top.next;
    ++top.next;
    path.resize(top.path_size);
    if (!path.empty()) path += '.';
    path += k.str();
    if (const auto* sub = v.as_table()) {
      stack.push_back(Level{sub->cbegin(), sub->cend(), path.size()});
      continue;
    }
    ConfigValue value = ToValue(v);
    if (path.starts_with("mver.")) {
      mver->insert_or_assign(path, value);
    }
    flat->insert_or_assign("config." + path, std::move(value));
  }
}

// ---- Sub tables as JSON ----

nlohmann::json ToJson(const toml::node& n, bool* representable);

// Arrays and tables have helpers of their own, so that the frame that
// recurses holds only what its own kind needs. The recursion is as deep as
// the tree, which is bounded before.
nlohmann::json ArrayToJson(const toml::array& arr, bool* representable) {
  nlohmann::json a = nlohmann::json::array();
  for (const toml::node& e : arr) a.push_back(ToJson(e, representable));
  return a;
}

nlohmann::json TableToJson(const toml::table& t, bool* representable) {
  nlohmann::json o = nlohmann::json::object();
  for (const auto& [k, v] : t) {
    o[std::string(k.str())] = ToJson(v, representable);
  }
  return o;
}

// *representable turns false at a value that JSON cannot hold.
nlohmann::json ToJson(const toml::node& n, bool* representable) {
  switch (n.type()) {
    case toml::node_type::string:
      return n.as_string()->get();
    case toml::node_type::integer:
      return n.as_integer()->get();
    case toml::node_type::floating_point: {
      double d = n.as_floating_point()->get();
      if (!std::isfinite(d)) *representable = false;
      return d;
    }
    case toml::node_type::boolean:
      return n.as_boolean()->get();
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return DateTimeText(n);
    case toml::node_type::array:
      return ArrayToJson(*n.as_array(), representable);
    case toml::node_type::table:
      return TableToJson(*n.as_table(), representable);
    default:
      return nullptr;
  }
}

// The characters that would be unsafe inside HTML or JavaScript are written
// as escapes. They only occur inside strings of the dumped text.
std::string EscapeHtml(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < in.size() && in[i + 1] == '\x80' &&
               (in[i + 2] == '\xa8' || in[i + 2] == '\xa9')) {
      out += in[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The module's settings as JSON, or an empty text when JSON cannot hold
// them.
std::string EncodeModule(const toml::node& n) {
  bool representable = true;
  nlohmann::json j = ToJson(n, &representable);
  if (!representable) return "";
  std::string text;
  try {
    text = j.dump();
  } catch (const nlohmann::json::exception&) {
    return "";
  }
  return EscapeHtml(text);
}

// The modules of section's "sub" table, for every top-level key that names
// the section without regard to case.
void ParseItem(const toml::table& root, std::string_view section,
               std::map<std::string, std::string, std::less<>>* out) {
  for (const auto& [k, v] : root) {
    if (!EqualFoldAscii(k.str(), section)) continue;
    const auto* t = v.as_table();
    if (t == nullptr) continue;  // already refused by the typed decoding
    const toml::node* sub = t->get("sub");
    if (sub == nullptr) continue;
    std::string sub_path = Join(std::string(k.str()), "sub");
    const auto* modules = sub->as_table();
    if (modules == nullptr) Incompatible(*sub, sub_path, "table");
    for (const auto& [name, module] : *modules) {
      out->insert_or_assign(std::string(name.str()), EncodeModule(module));
    }
  }
}

// ---- Reading and freeing the tree ----

// toml++ recurses once per level of the tree it reads: some 270 bytes of
// stack a level to finish the tables of headers and dotted keys, some 80 a
// level to free what it read before an error, and up to about 330 KB for
// the 256 levels of inline values it allows. Every level needs a '.', '['
// or '{' of the text, so their count bounds the stack it can need, whatever
// the strings and comments around them hold.
constexpr size_t kReaderStackPerLevel = 512;
constexpr size_t kReaderStackBase = size_t{1} << 20;
// Texts with at most this many of them are read on the caller's stack.
constexpr size_t kReaderCallerLevels = 1024;

size_t StructureCount(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (c == '.' || c == '[' || c == '{') ? 1 : 0;
  return n;
}

struct ReadJob {
  std::string_view text;
  toml::table* out;
  std::exception_ptr error;
};

void* RunRead(void* arg) {
  auto* job = static_cast<ReadJob*>(arg);
  try {
    *job->out = toml::parse(job->text);
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

// Reads text into *out, throwing toml::parse_error as toml::parse does.
void ReadToml(std::string_view text, toml::table* out) {
  const size_t levels = StructureCount(text) + 1;
  if (levels <= kReaderCallerLevels) {
    *out = toml::parse(text);
    return;
  }
  // The stack is only reserved; the pages the reader touches are those its
  // depth needs.
  size_t stack = kReaderStackBase;
  if (levels >
      (std::numeric_limits<size_t>::max() - stack) / kReaderStackPerLevel) {
    Panicf("toml: text too large to read ({} bytes)", text.size());
  }
  stack += levels * kReaderStackPerLevel;
  ReadJob job{text, out, nullptr};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, stack);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, RunRead, &job);
    pthread_attr_destroy(&attr);
    if (rc == 0) pthread_join(thread, nullptr);
  }
  if (rc != 0) Panicf("toml: text too large to read ({} bytes)", text.size());
  if (job.error) std::rethrow_exception(job.error);
}

// A tree that its owner frees without recursion: toml++'s own destructors
// recurse once per level. Every table and array below the root is moved out
// of its parent onto a list before the parent goes, so no destructor meets
// more than one level.
class Tree {
 public:
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() {
    std::vector<toml::table> tables;
    std::vector<toml::array> arrays;
    auto take = [&](toml::node& n) {
      if (auto* t = n.as_table(); t != nullptr && !t->empty()) {
        tables.push_back(std::move(*t));
      } else if (auto* a = n.as_array(); a != nullptr && !a->empty()) {
        arrays.push_back(std::move(*a));
      }
    };
    tables.push_back(std::move(root));
    while (!tables.empty() || !arrays.empty()) {
      if (!tables.empty()) {
        toml::table t = std::move(tables.back());
        tables.pop_back();
        for (auto&& [k, v] : t) take(v);
      } else {
        toml::array a = std::move(arrays.back());
        arrays.pop_back();
        for (toml::node& v : a) take(v);
      }
    }
  }

  toml::table root;
};

// Stops the program on a value more than kMaxNesting levels below the top
// and on a key path longer than kMaxKeyPathLength; walks the tree with a
// stack of its own, so that everything after it may recurse.
void CheckTree(const toml::table& root) {
  struct At {
    const toml::node* node;
    size_t depth;
    size_t path;  // length of its dotted path, when reached through tables
    bool keyed;
  };
  std::vector<At> todo;
  auto visit = [&](const toml::node& n, size_t depth, size_t path, bool keyed) {
    if (depth > kMaxNesting) {
      Panicf("toml: line {}: values nest too deep (more than {} levels)",
             n.source().begin.line, kMaxNesting);
    }
    if (keyed && path > kMaxKeyPathLength) {
      Panicf("toml: line {}: key path too long (more than {} bytes)",
             n.source().begin.line, kMaxKeyPathLength);
    }
    if (n.is_table() || n.is_array())
      todo.push_back(At{&n, depth, path, keyed});
  };
  todo.push_back(At{&root, 0, 0, true});
  while (!todo.empty()) {
    At at = todo.back();
    todo.pop_back();
    if (const auto* t = at.node->as_table()) {
      for (const auto& [k, v] : *t) {
        size_t path = at.path + (at.depth > 0 ? 1 : 0) + k.str().size();
        visit(v, at.depth + 1, path, at.keyed);
      }
    } else if (const auto* a = at.node->as_array()) {
      for (const toml::node& e : *a) visit(e, at.depth + 1, 0, false);
    }
  }
}

std::shared_ptr<const ParsedConfigText> Parse(std::string_view text) {
  Tree tree;
  try {
    ReadToml(text, &tree.root);
  } catch (const toml::parse_error& e) {
    Panicf("toml: line {} column {}: {}", e.source().begin.line,
           e.source().begin.column, e.description());
  }
  const toml::table& root = tree.root;
  auto parsed = std::make_shared<ParsedConfigText>();
  // The typed sections have a fixed shape, so they are read before the
  // tree's bounds are checked; a field that does not fit names its key.
  DecodeTable(parsed->cfg, root, "");
  CheckTree(root);
  ParseItem(root, "store", &parsed->sub.Store);
  ParseItem(root, "exec", &parsed->sub.Exec);
  ParseItem(root, "consensus", &parsed->sub.Consensus);
  ParseItem(root, "wallet", &parsed->sub.Wallet);
  ParseItem(root, "mempool", &parsed->sub.Mempool);
  auto flat = std::make_shared<ConfigMap>();
  auto mver = std::make_shared<ConfigMap>();
  Flatten(root, flat.get(), mver.get());
  parsed->flat = std::move(flat);
  parsed->mverSplit = splitMverKeys(*mver);
  parsed->mver = std::move(mver);
  return parsed;
}

// A handful of recent texts; a process uses one or two.
constexpr size_t kCacheSize = 8;

struct TextCache {
  Mutex mu;
  std::map<std::string, std::shared_ptr<const ParsedConfigText>, std::less<>>
      entries QUARNEL_GUARDED_BY(mu);
  std::deque<std::string> order QUARNEL_GUARDED_BY(mu);
};

TextCache& Cache() {
  static auto* cache = new TextCache();
  return *cache;
}

}  // namespace

std::shared_ptr<const ParsedConfigText> ParseConfigText(std::string_view text) {
  TextCache& cache = Cache();
  {
    MutexLock lock(cache.mu);
    auto it = cache.entries.find(text);
    if (it != cache.entries.end()) return it->second;
  }
  // Decoded outside the lock: a bad text stops the caller without holding
  // it, and other texts are not held up.
  std::shared_ptr<const ParsedConfigText> parsed = Parse(text);
  MutexLock lock(cache.mu);
  auto [it, inserted] = cache.entries.emplace(std::string(text), parsed);
  if (!inserted) return it->second;
  cache.order.emplace_back(text);
  if (cache.order.size() > kCacheSize) {
    cache.entries.erase(cache.order.front());
    cache.order.pop_front();
  }
  return parsed;
}

void ClearConfigTextCache() {
  TextCache& cache = Cache();
  MutexLock lock(cache.mu);
  cache.entries.clear();
  cache.order.clear();
}

CfgStringParts InitCfgString(std::string_view cfgstring) {
  std::shared_ptr<const ParsedConfigText> parsed = ParseConfigText(cfgstring);
  return CfgStringParts{parsed->cfg, parsed->sub};
}

}  // namespace quarnel::config
