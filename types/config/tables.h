// Process-wide tables of the core: the executor names allowed without a user
// prefix, the system receipt-log table, the queue event names, the shared
// random generator and the core's logger.
#ifndef QUARNEL_TYPES_CONFIG_TABLES_H_
#define QUARNEL_TYPES_CONFIG_TABLES_H_

#include <google/protobuf/message.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/log.h"
#include "types/config/errors.h"

namespace quarnel::config {

// ---- Executor names allowed without the "user." prefix ----

inline constexpr std::string_view ExecerNone = "none";

// A copy of the list; it starts as ["none"].
std::vector<std::string> AllowUserExec();
// Whether name is one of the entries.
bool IsAllowUserExec(std::string_view name);
// Appends a name; contracts call it while the process starts.
void AppendAllowUserExec(std::string name);
// Replaces the whole list in one step, so a reader sees either the old list
// or the new one, never a part.
void ReplaceAllowUserExec(std::vector<std::string> names);

// ---- System receipt logs ----

// One receipt-log type: the record its bytes decode to and its name. Ty is
// the prototype of the record, or null for the two logs that carry raw
// bytes ("LogReserved", "LogErr").
struct LogInfo {
  const google::protobuf::Message* Ty = nullptr;
  std::string Name;
};

inline constexpr int64_t TyLogReserved = 0;
inline constexpr int64_t TyLogErr = 1;
inline constexpr int64_t TyLogFee = 2;
inline constexpr int64_t TyLogTransfer = 3;
inline constexpr int64_t TyLogGenesis = 4;  // has no table entry
inline constexpr int64_t TyLogDeposit = 5;
inline constexpr int64_t TyLogExecTransfer = 6;
inline constexpr int64_t TyLogExecWithdraw = 7;
inline constexpr int64_t TyLogExecDeposit = 8;
inline constexpr int64_t TyLogExecFrozen = 9;
inline constexpr int64_t TyLogExecActive = 10;
inline constexpr int64_t TyLogGenesisTransfer = 11;
inline constexpr int64_t TyLogGenesisDeposit = 12;
inline constexpr int64_t TyLogRollback = 13;
inline constexpr int64_t TyLogMint = 14;
inline constexpr int64_t TyLogBurn = 15;

// The system receipt-log table, made on first use from the generated
// records; it never changes.
const std::map<int64_t, LogInfo>& SystemLog();

// ---- Queue events ----

inline constexpr int64_t EventTx = 1;
inline constexpr int64_t EventGetBlocks = 2;
inline constexpr int64_t EventBlocks = 3;
inline constexpr int64_t EventGetBlockHeight = 4;
inline constexpr int64_t EventReplyBlockHeight = 5;
inline constexpr int64_t EventQueryTx = 6;
inline constexpr int64_t EventTransactionDetail = 7;
inline constexpr int64_t EventReply = 8;
inline constexpr int64_t EventTxBroadcast = 9;
inline constexpr int64_t EventPeerInfo = 10;
inline constexpr int64_t EventTxList = 11;
inline constexpr int64_t EventReplyTxList = 12;
inline constexpr int64_t EventAddBlock = 13;
inline constexpr int64_t EventBlockBroadcast = 14;
inline constexpr int64_t EventFetchBlocks = 15;
inline constexpr int64_t EventAddBlocks = 16;
inline constexpr int64_t EventTxHashList = 17;
inline constexpr int64_t EventTxHashListReply = 18;
inline constexpr int64_t EventGetHeaders = 19;
inline constexpr int64_t EventHeaders = 20;
inline constexpr int64_t EventGetMempoolSize = 21;
inline constexpr int64_t EventMempoolSize = 22;
inline constexpr int64_t EventStoreGet = 23;
inline constexpr int64_t EventStoreSet = 24;
inline constexpr int64_t EventStoreGetReply = 25;
inline constexpr int64_t EventStoreSetReply = 26;
inline constexpr int64_t EventReceipts = 27;
inline constexpr int64_t EventExecTxList = 28;
inline constexpr int64_t EventPeerList = 29;
inline constexpr int64_t EventGetLastHeader = 30;
inline constexpr int64_t EventHeader = 31;
inline constexpr int64_t EventAddBlockDetail = 32;
inline constexpr int64_t EventGetMempool = 33;
inline constexpr int64_t EventGetTransactionByAddr = 34;
inline constexpr int64_t EventGetTransactionByHash = 35;
inline constexpr int64_t EventReplyTxInfo = 36;
inline constexpr int64_t EventWalletGetAccountList = 37;
inline constexpr int64_t EventWalletAccountList = 38;
inline constexpr int64_t EventNewAccount = 39;
inline constexpr int64_t EventWalletAccount = 40;
inline constexpr int64_t EventWalletTransactionList = 41;
inline constexpr int64_t EventWalletExecutor = 42;
inline constexpr int64_t EventWalletImportPrivkey = 43;
inline constexpr int64_t EventWalletSendToAddress = 44;
inline constexpr int64_t EventWalletSetFee = 45;
inline constexpr int64_t EventWalletSetLabel = 46;
inline constexpr int64_t EventStoreDel = 47;
inline constexpr int64_t EventWalletMergeBalance = 48;
inline constexpr int64_t EventReplyHashes = 49;
inline constexpr int64_t EventWalletSetPasswd = 50;
inline constexpr int64_t EventWalletLock = 51;
inline constexpr int64_t EventWalletUnLock = 52;
inline constexpr int64_t EventTransactionDetails = 53;
inline constexpr int64_t EventBroadcastAddBlock = 54;
inline constexpr int64_t EventGetBlockOverview = 55;
inline constexpr int64_t EventGetAddrOverview = 56;
inline constexpr int64_t EventReplyBlockOverview = 57;
inline constexpr int64_t EventReplyAddrOverview = 58;
inline constexpr int64_t EventGetBlockHash = 59;
inline constexpr int64_t EventBlockHash = 60;
inline constexpr int64_t EventGetLastMempool = 61;
inline constexpr int64_t EventMinerStart = 63;
inline constexpr int64_t EventMinerStop = 64;
inline constexpr int64_t EventWalletTickets = 65;
inline constexpr int64_t EventStoreMemSet = 66;
inline constexpr int64_t EventStoreRollback = 67;
inline constexpr int64_t EventStoreCommit = 68;
inline constexpr int64_t EventCheckBlock = 69;
inline constexpr int64_t EventGenSeed = 70;
inline constexpr int64_t EventReplyGenSeed = 71;
inline constexpr int64_t EventSaveSeed = 72;
inline constexpr int64_t EventGetSeed = 73;
inline constexpr int64_t EventReplyGetSeed = 74;
inline constexpr int64_t EventDelBlock = 75;
inline constexpr int64_t EventLocalGet = 76;
inline constexpr int64_t EventLocalReplyValue = 77;
inline constexpr int64_t EventLocalList = 78;
inline constexpr int64_t EventLocalSet = 79;
inline constexpr int64_t EventGetWalletStatus = 80;
inline constexpr int64_t EventCheckTx = 81;
inline constexpr int64_t EventReceiptCheckTx = 82;
inline constexpr int64_t EventReplyQuery = 84;
inline constexpr int64_t EventAddBlockSeqCB = 85;
inline constexpr int64_t EventFetchBlockHeaders = 86;
inline constexpr int64_t EventAddBlockHeaders = 87;
inline constexpr int64_t EventReplyWalletStatus = 89;
inline constexpr int64_t EventGetLastBlock = 90;
inline constexpr int64_t EventBlock = 91;
inline constexpr int64_t EventGetTicketCount = 92;
inline constexpr int64_t EventReplyGetTicketCount = 93;
inline constexpr int64_t EventDumpPrivkey = 94;
inline constexpr int64_t EventReplyPrivkey = 95;
inline constexpr int64_t EventIsSync = 96;
inline constexpr int64_t EventReplyIsSync = 97;
inline constexpr int64_t EventCloseTickets = 98;
inline constexpr int64_t EventGetAddrTxs = 99;
inline constexpr int64_t EventReplyAddrTxs = 100;
inline constexpr int64_t EventIsNtpClockSync = 101;
inline constexpr int64_t EventReplyIsNtpClockSync = 102;
inline constexpr int64_t EventDelTxList = 103;
inline constexpr int64_t EventStoreGetTotalCoins = 104;
inline constexpr int64_t EventGetTotalCoinsReply = 105;
inline constexpr int64_t EventQueryTotalFee = 106;
inline constexpr int64_t EventSignRawTx = 107;
inline constexpr int64_t EventReplySignRawTx = 108;
inline constexpr int64_t EventSyncBlock = 109;
inline constexpr int64_t EventGetNetInfo = 110;
inline constexpr int64_t EventReplyNetInfo = 111;
inline constexpr int64_t EventErrToFront = 112;
inline constexpr int64_t EventFatalFailure = 113;
inline constexpr int64_t EventReplyFatalFailure = 114;
inline constexpr int64_t EventBindMiner = 115;
inline constexpr int64_t EventReplyBindMiner = 116;
inline constexpr int64_t EventDecodeRawTx = 117;
inline constexpr int64_t EventReplyDecodeRawTx = 118;
inline constexpr int64_t EventGetLastBlockSequence = 119;
inline constexpr int64_t EventReplyLastBlockSequence = 120;
inline constexpr int64_t EventGetBlockSequences = 121;
inline constexpr int64_t EventReplyBlockSequences = 122;
inline constexpr int64_t EventGetBlockByHashes = 123;
inline constexpr int64_t EventReplyBlockDetailsBySeqs = 124;
inline constexpr int64_t EventDelParaChainBlockDetail = 125;
inline constexpr int64_t EventAddParaChainBlockDetail = 126;
inline constexpr int64_t EventGetSeqByHash = 127;
inline constexpr int64_t EventLocalPrefixCount = 128;
inline constexpr int64_t EventStoreList = 130;
inline constexpr int64_t EventStoreListReply = 131;
inline constexpr int64_t EventListBlockSeqCB = 132;
inline constexpr int64_t EventGetSeqCBLastNum = 133;
inline constexpr int64_t EventGetBlockBySeq = 134;
inline constexpr int64_t EventLocalBegin = 135;
inline constexpr int64_t EventLocalCommit = 136;
inline constexpr int64_t EventLocalRollback = 137;
inline constexpr int64_t EventLocalNew = 138;
inline constexpr int64_t EventLocalClose = 139;
inline constexpr int64_t EventGetProperFee = 140;
inline constexpr int64_t EventReplyProperFee = 141;
inline constexpr int64_t EventReExecBlock = 142;
inline constexpr int64_t EventTxListByHash = 143;
inline constexpr int64_t EventBlockChainQuery = 212;
inline constexpr int64_t EventConsensusQuery = 213;
inline constexpr int64_t EventGetLastBlockMainSequence = 300;
inline constexpr int64_t EventReplyLastBlockMainSequence = 301;
inline constexpr int64_t EventGetMainSeqByHash = 302;
inline constexpr int64_t EventReplyMainSeqByHash = 303;
inline constexpr int64_t EventSetValueByKey = 304;
inline constexpr int64_t EventGetValueByKey = 305;
inline constexpr int64_t EventGetParaTxByTitle = 306;
inline constexpr int64_t EventReplyParaTxByTitle = 307;
inline constexpr int64_t EventGetHeightByTitle = 308;
inline constexpr int64_t EventReplyHeightByTitle = 309;
inline constexpr int64_t EventGetParaTxByTitleAndHeight = 310;

// Event number to name, for printing queue messages. The numbers 85, 132,
// 133 and 142 are declared above but have no name here.
const std::map<int64_t, std::string>& EventNames();

// ---- Shared random generator ----

// Reseeds the process-wide generator. It is seeded from the clock when the
// process starts.
void SeedRandom(int64_t seed);
// The next value of the generator: a non-negative 63-bit integer. Safe from
// any task.
int64_t RandInt63();

// ---- Logger ----

// The core's logger, context ("module", "types").
const log::Logger& TLog();

}  // namespace quarnel::config

#endif  // QUARNEL_TYPES_CONFIG_TABLES_H_
