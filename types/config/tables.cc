/*
 * Holds the core's process-wide tables and state behind accessor functions. Each object is reached
 * through a function-local static pointer, built on the first call and never deleted, so
 * references to it stay valid until the process ends. The allow list and the random generator can
 * change, and each carries its own lock, which the public functions take for the length of one
 * call. The log table, the event names and the logger are handed out as const references without a
 * lock. A start-up step builds most of these early and seeds the generator from the clock.
 */
#include "types/config/tables.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <utility>

#include "account.pb.h"
#include "base/init.h"
#include "base/mutex.h"
#include "db.pb.h"
#include "types/config/time.h"
#include "types/proto/pb.h"

namespace quarnel::config {
namespace {

// The allowed names with the lock that guards them. Lookups share mu, and changes hold it alone.
// The vector keeps insertion order and may hold duplicates.
struct AllowList {
  SharedMutex mu;
  // ExecerNone is a string_view, which converts to std::string only explicitly; the braces then
  // make a list with that one entry.
  std::vector<std::string> names QUARNEL_GUARDED_BY(mu){
      std::string(ExecerNone)};
};

// C++ runs the initializer of a local static once, even when several threads make the first call
// together. As the object is never deleted, no destructor can run at exit while another thread
// still uses the lock or the list.
AllowList& Allow() {
  static auto* list = new AllowList();
  return *list;
}

// The generator with its lock. A draw changes the engine's state, so even fetching a number needs
// the exclusive lock, unlike a lookup in AllowList.
struct Random {
  Mutex mu;
  // Default construction gives the engine a fixed seed, so draws made before SeedRandom() would
  // repeat from one process to the next.
  std::mt19937_64 gen QUARNEL_GUARDED_BY(mu);
};

Random& Rand() {
  static auto* r = new Random();
  return *r;
}

// The first three calls matter only for building their statics, so the results are dropped.
// SystemLog() is not among them and is built by its first caller. SeedRandom() creates the
// generator itself through Rand().
void InitCoreTables() {
  Allow();
  EventNames();
  TLog();
  SeedRandom(NowUnixNano());
}

}  // namespace

// An accessor called before this step still works, since it builds its object on demand; only the
// clock seed would not be in place yet.
QUARNEL_INIT_STEP(kInitRankCoreTables, InitCoreTables);

// The return value is copied from the list before the lock is released, so it is a consistent
// snapshot. The caller owns it and does not see later changes.
std::vector<std::string> AllowUserExec() {
  AllowList& a = Allow();
  ReaderLock lock(a.mu);
  return a.names;
}

// Linear search for an exact, case-sensitive match, done under the lock without copying the list.
// Nothing is special about "none": after a replace that leaves it out, it gives false like any
// other absent name.
bool IsAllowUserExec(std::string_view name) {
  AllowList& a = Allow();
  ReaderLock lock(a.mu);
  return std::find(a.names.begin(), a.names.end(), name) != a.names.end();
}

// There is no check for duplicates: appending "coins" twice stores two entries, which leaves the
// answer of IsAllowUserExec() the same but shows up in the copy from AllowUserExec().
void AppendAllowUserExec(std::string name) {
  AllowList& a = Allow();
  WriterLock lock(a.mu);
  a.names.push_back(std::move(name));
}

void ReplaceAllowUserExec(std::vector<std::string> names) {
  AllowList& a = Allow();
  WriterLock lock(a.mu);
  // The swap only exchanges buffers, so the exclusive lock is held briefly. The old strings end up
  // in the parameter, which is destroyed after the local lock, so they are freed outside the
  // critical section.
  a.names.swap(names);
}

// The lambda runs once, on the first call, and lets the two shared prototypes be named before the
// map is built. Since the map never changes afterwards, callers can read it from several threads
// without a lock.
const std::map<int64_t, LogInfo>& SystemLog() {
  static const auto* table = [] {
    // These pointers are borrowed: protobuf owns the default instances, so nobody may delete a Ty.
    // Entries with the same record type share one pointer.
    const auto* transfer = &pb::ReceiptAccountTransfer::default_instance();
    const auto* exec = &pb::ReceiptExecAccountTransfer::default_instance();
    return new std::map<int64_t, LogInfo>{
        {TyLogReserved, {nullptr, "LogReserved"}},
        {TyLogErr, {nullptr, "LogErr"}},
        {TyLogFee, {transfer, "LogFee"}},
        {TyLogTransfer, {transfer, "LogTransfer"}},
        {TyLogDeposit, {transfer, "LogDeposit"}},
        {TyLogExecTransfer, {exec, "LogExecTransfer"}},
        {TyLogExecWithdraw, {exec, "LogExecWithdraw"}},
        {TyLogExecDeposit, {exec, "LogExecDeposit"}},
        {TyLogExecFrozen, {exec, "LogExecFrozen"}},
        {TyLogExecActive, {exec, "LogExecActive"}},
        {TyLogGenesisTransfer, {transfer, "LogGenesisTransfer"}},
        {TyLogGenesisDeposit, {transfer, "LogGenesisDeposit"}},
        {TyLogRollback, {&pb::LocalDBSet::default_instance(), "LogRollback"}},
        {TyLogMint, {&pb::ReceiptAccountMint::default_instance(), "LogMint"}},
        {TyLogBurn, {&pb::ReceiptAccountBurn::default_instance(), "LogBurn"}},
    };
  }();
  return *table;
}

// The keys are the constants themselves, so names follow a renumbering. If two constants got the
// same number, the map would keep one entry and drop the other without an error. A new event needs
// a line here besides its constant, or a lookup by its number finds nothing.
const std::map<int64_t, std::string>& EventNames() {
  static const auto* names = new std::map<int64_t, std::string>{
      {EventTx, "EventTx"},
      {EventGetBlocks, "EventGetBlocks"},
      {EventBlocks, "EventBlocks"},
      {EventGetBlockHeight, "EventGetBlockHeight"},
      {EventReplyBlockHeight, "EventReplyBlockHeight"},
      {EventQueryTx, "EventQueryTx"},
      {EventTransactionDetail, "EventTransactionDetail"},
      {EventReply, "EventReply"},
      {EventTxBroadcast, "EventTxBroadcast"},
      {EventPeerInfo, "EventPeerInfo"},
      {EventTxList, "EventTxList"},
      {EventReplyTxList, "EventReplyTxList"},
      {EventAddBlock, "EventAddBlock"},
      {EventBlockBroadcast, "EventBlockBroadcast"},
      {EventFetchBlocks, "EventFetchBlocks"},
      {EventAddBlocks, "EventAddBlocks"},
      {EventTxHashList, "EventTxHashList"},
      {EventTxHashListReply, "EventTxHashListReply"},
      {EventGetHeaders, "EventGetHeaders"},
      {EventHeaders, "EventHeaders"},
      {EventGetMempoolSize, "EventGetMempoolSize"},
      {EventMempoolSize, "EventMempoolSize"},
      {EventStoreGet, "EventStoreGet"},
      {EventStoreSet, "EventStoreSet"},
      {EventStoreGetReply, "EventStoreGetReply"},
      {EventStoreSetReply, "EventStoreSetReply"},
      {EventReceipts, "EventReceipts"},
      {EventExecTxList, "EventExecTxList"},
      {EventPeerList, "EventPeerList"},
      {EventGetLastHeader, "EventGetLastHeader"},
      {EventHeader, "EventHeader"},
      {EventAddBlockDetail, "EventAddBlockDetail"},
      {EventGetMempool, "EventGetMempool"},
      {EventGetTransactionByAddr, "EventGetTransactionByAddr"},
      {EventGetTransactionByHash, "EventGetTransactionByHash"},
      {EventReplyTxInfo, "EventReplyTxInfo"},
      {EventWalletGetAccountList, "EventWalletGetAccountList"},
      {EventWalletAccountList, "EventWalletAccountList"},
      {EventNewAccount, "EventNewAccount"},
      {EventWalletAccount, "EventWalletAccount"},
      {EventWalletTransactionList, "EventWalletTransactionList"},
      {EventWalletExecutor, "EventWalletExecutor"},
      {EventWalletImportPrivkey, "EventWalletImportPrivkey"},
      {EventWalletSendToAddress, "EventWalletSendToAddress"},
      {EventWalletSetFee, "EventWalletSetFee"},
      {EventWalletSetLabel, "EventWalletSetLabel"},
      {EventStoreDel, "EventStoreDel"},
      {EventWalletMergeBalance, "EventWalletMergeBalance"},
      {EventReplyHashes, "EventReplyHashes"},
      {EventWalletSetPasswd, "EventWalletSetPasswd"},
      {EventWalletLock, "EventWalletLock"},
      {EventWalletUnLock, "EventWalletUnLock"},
      {EventTransactionDetails, "EventTransactionDetails"},
      {EventBroadcastAddBlock, "EventBroadcastAddBlock"},
      {EventGetBlockOverview, "EventGetBlockOverview"},
      {EventGetAddrOverview, "EventGetAddrOverview"},
      {EventReplyBlockOverview, "EventReplyBlockOverview"},
      {EventReplyAddrOverview, "EventReplyAddrOverview"},
      {EventGetBlockHash, "EventGetBlockHash"},
      {EventBlockHash, "EventBlockHash"},
      {EventGetLastMempool, "EventGetLastMempool"},
      {EventMinerStart, "EventMinerStart"},
      {EventMinerStop, "EventMinerStop"},
      {EventWalletTickets, "EventWalletTickets"},
      {EventStoreMemSet, "EventStoreMemSet"},
      {EventStoreRollback, "EventStoreRollback"},
      {EventStoreCommit, "EventStoreCommit"},
      {EventCheckBlock, "EventCheckBlock"},
      {EventGenSeed, "EventGenSeed"},
      {EventReplyGenSeed, "EventReplyGenSeed"},
      {EventSaveSeed, "EventSaveSeed"},
      {EventGetSeed, "EventGetSeed"},
      {EventReplyGetSeed, "EventReplyGetSeed"},
      {EventDelBlock, "EventDelBlock"},
      {EventLocalGet, "EventLocalGet"},
      {EventLocalReplyValue, "EventLocalReplyValue"},
      {EventLocalList, "EventLocalList"},
      {EventLocalSet, "EventLocalSet"},
      {EventGetWalletStatus, "EventGetWalletStatus"},
      {EventCheckTx, "EventCheckTx"},
      {EventReceiptCheckTx, "EventReceiptCheckTx"},
      {EventReplyQuery, "EventReplyQuery"},
      {EventFetchBlockHeaders, "EventFetchBlockHeaders"},
      {EventAddBlockHeaders, "EventAddBlockHeaders"},
      {EventReplyWalletStatus, "EventReplyWalletStatus"},
      {EventGetLastBlock, "EventGetLastBlock"},
      {EventBlock, "EventBlock"},
      {EventGetTicketCount, "EventGetTicketCount"},
      {EventReplyGetTicketCount, "EventReplyGetTicketCount"},
      {EventDumpPrivkey, "EventDumpPrivkey"},
      {EventReplyPrivkey, "EventReplyPrivkey"},
      {EventIsSync, "EventIsSync"},
      {EventReplyIsSync, "EventReplyIsSync"},
      {EventCloseTickets, "EventCloseTickets"},
      {EventGetAddrTxs, "EventGetAddrTxs"},
      {EventReplyAddrTxs, "EventReplyAddrTxs"},
      {EventIsNtpClockSync, "EventIsNtpClockSync"},
      {EventReplyIsNtpClockSync, "EventReplyIsNtpClockSync"},
      {EventDelTxList, "EventDelTxList"},
      {EventStoreGetTotalCoins, "EventStoreGetTotalCoins"},
      {EventGetTotalCoinsReply, "EventGetTotalCoinsReply"},
      {EventQueryTotalFee, "EventQueryTotalFee"},
      {EventSignRawTx, "EventSignRawTx"},
      {EventReplySignRawTx, "EventReplySignRawTx"},
      {EventSyncBlock, "EventSyncBlock"},
      {EventGetNetInfo, "EventGetNetInfo"},
      {EventReplyNetInfo, "EventReplyNetInfo"},
      {EventErrToFront, "EventErrToFront"},
      {EventFatalFailure, "EventFatalFailure"},
      {EventReplyFatalFailure, "EventReplyFatalFailure"},
      {EventBindMiner, "EventBindMiner"},
      {EventReplyBindMiner, "EventReplyBindMiner"},
      {EventDecodeRawTx, "EventDecodeRawTx"},
      {EventReplyDecodeRawTx, "EventReplyDecodeRawTx"},
      {EventGetLastBlockSequence, "EventGetLastBlockSequence"},
      {EventReplyLastBlockSequence, "EventReplyLastBlockSequence"},
      {EventGetBlockSequences, "EventGetBlockSequences"},
      {EventReplyBlockSequences, "EventReplyBlockSequences"},
      {EventGetBlockByHashes, "EventGetBlockByHashes"},
      {EventReplyBlockDetailsBySeqs, "EventReplyBlockDetailsBySeqs"},
      {EventDelParaChainBlockDetail, "EventDelParaChainBlockDetail"},
      {EventAddParaChainBlockDetail, "EventAddParaChainBlockDetail"},
      {EventGetSeqByHash, "EventGetSeqByHash"},
      {EventLocalPrefixCount, "EventLocalPrefixCount"},
      {EventStoreList, "EventStoreList"},
      {EventStoreListReply, "EventStoreListReply"},
      {EventGetBlockBySeq, "EventGetBlockBySeq"},
      {EventLocalBegin, "EventLocalBegin"},
      {EventLocalCommit, "EventLocalCommit"},
      {EventLocalRollback, "EventLocalRollback"},
      {EventLocalNew, "EventLocalNew"},
      {EventLocalClose, "EventLocalClose"},
      {EventGetProperFee, "EventGetProperFee"},
      {EventReplyProperFee, "EventReplyProperFee"},
      {EventTxListByHash, "EventTxListByHash"},
      {EventBlockChainQuery, "EventBlockChainQuery"},
      {EventConsensusQuery, "EventConsensusQuery"},
      {EventGetLastBlockMainSequence, "EventGetLastBlockMainSequence"},
      {EventReplyLastBlockMainSequence, "EventReplyLastBlockMainSequence"},
      {EventGetMainSeqByHash, "EventGetMainSeqByHash"},
      {EventReplyMainSeqByHash, "EventReplyMainSeqByHash"},
      {EventSetValueByKey, "EventSetValueByKey"},
      {EventGetValueByKey, "EventGetValueByKey"},
      {EventGetParaTxByTitle, "EventGetParaTxByTitle"},
      {EventReplyParaTxByTitle, "EventReplyParaTxByTitle"},
      {EventGetHeightByTitle, "EventGetHeightByTitle"},
      {EventReplyHeightByTitle, "EventReplyHeightByTitle"},
      {EventGetParaTxByTitleAndHeight, "EventGetParaTxByTitleAndHeight"},
  };
  return *names;
}

// Restarts the sequence for the whole process, so the same seed gives the same draws again as long
// as no other thread draws in between.
void SeedRandom(int64_t seed) {
  Random& r = Rand();
  MutexLock lock(r.mu);
  // The cast wraps a negative seed modulo 2^64, so -1 becomes 18446744073709551615 and is still a
  // valid, repeatable seed.
  r.gen.seed(static_cast<uint64_t>(seed));
}

int64_t RandInt63() {
  Random& r = Rand();
  MutexLock lock(r.mu);
  // The engine yields 64 bits; dropping the lowest one leaves 0 to 2^63 - 1, which fits int64_t
  // without a sign. The largest raw value, 2^64 - 1, becomes 2^63 - 1, and the raw values 6 and 7
  // both become 3.
  return static_cast<int64_t>(r.gen() >> 1);
}

// The logger is built once and shared by reference, so callers don't make their own copy of the
// context.
const log::Logger& TLog() {
  static const auto* logger = new log::Logger(log::New("module", "types"));
  return *logger;
}

}  // namespace quarnel::config
