// The sections of a configuration text and its decoding.
//
// A TOML key fills the field whose name equals it without regard to case
// ("mempool" fills Mempool, "minTxFee" fills MinTxFee); keys that match no
// field are ignored here and still reach the flat keys and the sub tables.
// A section the text lacks stays absent. A value that does not fit its field
// stops the program with the decoder's message.
#ifndef QUARNEL_TYPES_CONFIG_CONFIG_TEXT_H_
#define QUARNEL_TYPES_CONFIG_CONFIG_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/config/config_mver.h"
#include "types/config/config_value.h"
#include "types/config/fork.h"

namespace quarnel::config {

struct Log {
  std::string Loglevel;
  std::string LogConsoleLevel;
  std::string LogFile;
  uint32_t MaxFileSize = 0;
  uint32_t MaxBackups = 0;
  uint32_t MaxAge = 0;
  bool LocalTime = false;
  bool Compress = false;
  bool CallerFile = false;
  bool CallerFunction = false;
};

struct Store {
  std::string Name;
  std::string Driver;
  std::string DbPath;
  int32_t DbCache = 0;
  std::string LocalDBVersion;
  std::string StoreDBVersion;
};

struct Consensus {
  std::string Name;
  int64_t GenesisBlockTime = 0;
  bool Minerstart = false;
  std::string Genesis;
  std::string HotkeyAddr;
  bool ForceMining = false;
  std::vector<std::string> MinerExecs;
};

struct Mempool {
  std::string Name;
  int64_t PoolCacheSize = 0;
  int64_t MinTxFee = 0;
  int64_t MaxTxFee = 0;
  bool ForceAccept = false;
  int64_t MaxTxNumPerAccount = 0;
  int64_t MaxTxLast = 0;
  bool IsLevelFee = false;
};

struct BlockChain {
  int64_t DefCacheSize = 0;
  int64_t MaxFetchBlockNum = 0;
  int64_t TimeoutSeconds = 0;
  int64_t BatchBlockNum = 0;
  std::string Driver;
  std::string DbPath;
  int32_t DbCache = 0;
  bool IsStrongConsistency = false;
  bool SingleMode = false;
  bool Batchsync = false;
  bool IsRecordBlockSequence = false;
  bool IsParaChain = false;
  bool EnableTxQuickIndex = false;
  bool EnableReExecLocal = false;
  int64_t RollbackBlock = 0;
  bool RollbackSave = false;
  int64_t OnChainTimeout = 0;
};

struct Wallet {
  int64_t MinFee = 0;
  std::string Driver;
  std::string DbPath;
  int32_t DbCache = 0;
  std::string SignType;
};

struct P2P {
  int32_t Port = 0;
  std::string Driver;
  std::string DbPath;
  int32_t DbCache = 0;
  std::string GrpcLogFile;
  bool IsSeed = false;
  bool ServerStart = false;
  std::vector<std::string> Seeds;
  bool Enable = false;
  int32_t MsgCacheSize = 0;
  bool InnerSeedEnable = false;
  int32_t InnerBounds = 0;
  bool UseGithub = false;
  bool WaitPid = false;
  int32_t LightTxTTL = 0;
  int32_t MaxTTL = 0;
  int32_t Channel = 0;
  bool FixedSeed = false;
};

struct RPC {
  std::string JrpcBindAddr;
  std::string GrpcBindAddr;
  std::vector<std::string> Whitlist;
  std::vector<std::string> Whitelist;
  std::vector<std::string> JrpcFuncWhitelist;
  std::vector<std::string> GrpcFuncWhitelist;
  std::vector<std::string> JrpcFuncBlacklist;
  std::vector<std::string> GrpcFuncBlacklist;
  bool EnableTLS = false;
  bool EnableTrace = false;
  std::string CertFile;
  std::string KeyFile;
};

struct Exec {
  int64_t MinExecFee = 0;
  int64_t MaxExecFee = 0;
  bool IsFree = false;
  bool EnableStat = false;
  bool EnableMVCC = false;
  bool DisableAddrIndex = false;
  std::vector<std::string> Alias;
  bool SaveTokenTxList = false;
};

struct Pprof {
  std::string ListenAddr;
};

struct HealthCheck {
  std::string ListenAddr;
  uint32_t CheckInterval = 0;
  uint32_t UnSyncMaxTimes = 0;
};

// The decoded text.
struct Config {
  std::string Title;
  std::string Version;
  std::optional<config::Log> Log;
  std::optional<config::Store> Store;
  std::optional<config::Consensus> Consensus;
  std::optional<config::Mempool> Mempool;
  std::optional<config::BlockChain> BlockChain;
  std::optional<config::Wallet> Wallet;
  std::optional<config::P2P> P2P;
  std::optional<config::RPC> RPC;
  std::optional<config::Exec> Exec;
  bool TestNet = false;
  bool FixTime = false;
  std::optional<config::Pprof> Pprof;
  std::optional<ForkList> Fork;
  std::optional<HealthCheck> Health;
  std::string CoinSymbol;
  bool EnableParaFork = false;
};

// Per-module settings of five sections: module name -> JSON text of the
// module's table under the section's "sub" table. Object keys are written
// in sorted order; "<", ">", "&", U+2028 and U+2029 inside strings are
// written as \u escapes.
struct ConfigSubModule {
  std::map<std::string, std::string, std::less<>> Store;
  std::map<std::string, std::string, std::less<>> Exec;
  std::map<std::string, std::string, std::less<>> Consensus;
  std::map<std::string, std::string, std::less<>> Wallet;
  std::map<std::string, std::string, std::less<>> Mempool;
};

// Everything that a configuration object takes from its text.
struct ParsedConfigText {
  Config cfg;
  ConfigSubModule sub;
  // "config." followed by the dotted path of every leaf; keys keep the case
  // the text writes them in.
  std::shared_ptr<const ConfigMap> flat;
  // The leaves whose dotted path begins "mver.", under that path.
  std::shared_ptr<const ConfigMap> mver;
  // splitMverKeys(*mver).
  std::shared_ptr<const mverKeys> mverSplit;
};

// The deepest a value may sit below the top of a text: every key of a
// dotted key or header, every table and every list element is a level.
// Deeper texts stop with "toml: line N: values nest too deep (more than
// 1024 levels)".
inline constexpr size_t kMaxNesting = 1024;

// The longest dotted path of a key reached through tables alone (the path
// of a flat key without its "config." prefix), in bytes; longer ones stop
// with "toml: line N: key path too long (more than 512 bytes)". Keys are
// short, and each leaf keeps its whole path, so this keeps the memory that
// a text costs within a constant times its length.
inline constexpr size_t kMaxKeyPathLength = 512;

// Decodes a text, stopping the program on a text that is not TOML, on a
// value that does not fit its field, on a "sub" entry that is not a table
// and on a text beyond the two limits above. A module of a sub table whose
// settings JSON cannot hold (a float that is not finite) gets an empty
// text. Results are kept per text (a few texts at most), so building many
// objects from one text decodes it once; the result is immutable and
// shared. Any text, however nested, is read without overflowing the stack:
// a text with many '.', '[' or '{' is read on a thread of its own with a
// stack to match.
std::shared_ptr<const ParsedConfigText> ParseConfigText(std::string_view text);

// Forgets the kept results, so the next call decodes again.
void ClearConfigTextCache();

// The decoded sections and sub tables of a text.
struct CfgStringParts {
  Config cfg;
  ConfigSubModule sub;
};
CfgStringParts InitCfgString(std::string_view cfgstring);

}  // namespace quarnel::config

#endif  // QUARNEL_TYPES_CONFIG_CONFIG_TEXT_H_
