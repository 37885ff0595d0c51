// Process start-up in a fixed order.
//
// C++ does not order static initialisation across files, so components do
// not set themselves up in static constructors. Instead each registers a
// start-up step with a rank, and RunInit (called first by every entry point
// and by the test main) runs all steps once, in rank order:
//
//   QUARNEL_INIT_STEP(kInitRankLog, InitLogging);
//
// Registries themselves are created on first use, so registering a step is
// safe from any static constructor.
#ifndef QUARNEL_BASE_INIT_H_
#define QUARNEL_BASE_INIT_H_

namespace quarnel {

// Ranks of start-up steps, in the system's start order.
enum InitRank : int {
  kInitRankLog = 100,           // stream handlers and the root logger
  kInitRankCommon = 200,        // common helpers and their 60-second task
  kInitRankCryptoRandom = 210,  // the signature registry's random source
  kInitRankChainCfg = 215,      // table of named built-in configurations
  kInitRankAddress = 220,       // address caches
  kInitRankJson = 230,          // JSON mapping tables
  kInitRankEd25519 = 240,       // signature schemes, in this order
  kInitRankSecp256k1 = 241,
  kInitRankSm2 = 242,
  kInitRankRecords = 300,     // record and schema-file registration
  kInitRankCoreTables = 400,  // error values, log tables, registries
  kInitRankStorage = 500,     // storage backend creators
  kInitRankDapp = 600,        // accounts and contract framework
  kInitRankExchange = 700,    // the exchange contract
  kInitRankUtil = 710,        // utilities after the contract
  kInitRankLate = 720,        // loggers of the table layer and executor
};

using InitFn = void (*)();

// Files fn to run at rank. Returns true so it can initialise a static.
bool RegisterInitStep(int rank, const char* name, InitFn fn);

// Runs every registered step once, in rank order. Steps of equal rank run in
// an unspecified order (static constructors of different files are not
// ordered), so steps whose order matters take distinct ranks. Later calls do
// nothing.
void RunInit();

}  // namespace quarnel

#define QUARNEL_INIT_CONCAT2(a, b) a##b
#define QUARNEL_INIT_CONCAT(a, b) QUARNEL_INIT_CONCAT2(a, b)
#define QUARNEL_INIT_STEP(rank, fn)                                \
  static const bool QUARNEL_INIT_CONCAT(quarnel_init_, __LINE__) = \
      ::quarnel::RegisterInitStep(rank, #fn, fn)

#endif  // QUARNEL_BASE_INIT_H_
