// The node's module-queue interface, as contracts and their helpers see it.
//
// The node implements QueueProtocolAPI; nothing in this repository does,
// apart from the in-memory stand-in for tests (mem_api.h). Code here calls
// eight of its operations: GetConfig, GetLastHeader, StoreGet, StoreList,
// StoreGetTotalCoins, Query, QueryTx and GetBlockByHashes.
//
// Every operation but Close, GetConfig and NewMessage can fail; a failed
// call gives no record and the error. Records in and out are ::types
// records; a reply is a new record owned by the caller. Thread safety is the
// implementation's to state.
#ifndef QUARNEL_CLIENT_QUEUE_PROTOCOL_H_
#define QUARNEL_CLIENT_QUEUE_PROTOCOL_H_

#include <google/protobuf/message.h>

#include <any>
#include <cstdint>
#include <memory>
#include <string_view>

#include "account.pb.h"
#include "base/error.h"
#include "blockchain.pb.h"
#include "common.pb.h"
#include "common/log/log.h"
#include "db.pb.h"
#include "executor.pb.h"
#include "p2p.pb.h"
#include "queue/queue.h"
#include "rpc.pb.h"
#include "statistic.pb.h"
#include "transaction.pb.h"
#include "types/config/config.h"
#include "wallet.pb.h"

namespace quarnel::client {

template <typename T>
using Reply = Result<std::unique_ptr<T>>;
using RecordReply = Result<std::unique_ptr<google::protobuf::Message>>;

// The operations the system calls that take a request record and give a
// reply record: X(Operation, Request, Reply), record names in ::types.
#define QUARNEL_QUEUE_API_CALLED(X)                                  \
  X(GetBlockByHashes, ReqHashes, BlockDetails)                       \
  X(QueryTx, ReqHash, TransactionDetail)                             \
  X(StoreGet, StoreGet, StoreReplyValue)                             \
  X(StoreGetTotalCoins, IterateRangeByStateHash, ReplyGetTotalCoins) \
  X(StoreList, StoreList, StoreListReply)

// The other operations from a request record to a reply record.
#define QUARNEL_QUEUE_API_REQUESTS(X)                                 \
  X(AddSeqCallBack, BlockSeqCB, ReplyAddSeqCallback)                  \
  X(DumpPrivkey, ReqString, ReplyString)                              \
  X(GenSeed, GenSeedLang, ReplySeed)                                  \
  X(GetAddrOverview, ReqAddr, AddrOverview)                           \
  X(GetBlockBySeq, Int64, BlockSeq)                                   \
  X(GetBlockHash, ReqInt, ReplyHash)                                  \
  X(GetBlockOverview, ReqHash, BlockOverview)                         \
  X(GetBlockSequences, ReqBlocks, BlockSequences)                     \
  X(GetBlocks, ReqBlocks, BlockDetails)                               \
  X(GetHeaders, ReqBlocks, Headers)                                   \
  X(GetMainSequenceByHash, ReqHash, Int64)                            \
  X(GetMempool, ReqGetMempool, ReplyTxList)                           \
  X(GetParaTxByHeight, ReqParaTxByHeight, ParaTxDetails)              \
  X(GetParaTxByTitle, ReqParaTxByTitle, ParaTxDetails)                \
  X(GetProperFee, ReqProperFee, ReplyProperFee)                       \
  X(GetSeed, GetSeedByPw, ReplySeed)                                  \
  X(GetSeqCallBackLastNum, ReqString, Int64)                          \
  X(GetSequenceByHash, ReqHash, Int64)                                \
  X(GetTransactionByAddr, ReqAddr, ReplyTxInfos)                      \
  X(GetTransactionByHash, ReqHashes, TransactionDetails)              \
  X(GetTxList, TxHashList, ReplyTxList)                               \
  X(LoadParaTxByTitle, ReqHeightByTitle, ReplyHeightByTitle)          \
  X(LocalGet, LocalDBGet, LocalReplyValue)                            \
  X(LocalList, LocalDBList, LocalReplyValue)                          \
  X(LocalNew, ReqNil, Int64)                                          \
  X(NewAccount, ReqNewAccount, WalletAccount)                         \
  X(SaveSeed, SaveSeedByPw, Reply)                                    \
  X(SendTx, Transaction, Reply)                                       \
  X(SignRawTx, ReqSignRawTx, ReplySignRawTx)                          \
  X(StoreCommit, ReqHash, ReplyHash)                                  \
  X(StoreDel, StoreDel, ReplyHash)                                    \
  X(StoreMemSet, StoreSetWithSync, ReplyHash)                         \
  X(StoreRollback, ReqHash, ReplyHash)                                \
  X(StoreSet, StoreSetWithSync, ReplyHash)                            \
  X(WalletGetAccountList, ReqAccountList, WalletAccounts)             \
  X(WalletImportprivkey, ReqWalletImportPrivkey, WalletAccount)       \
  X(WalletMergeBalance, ReqWalletMergeBalance, ReplyHashes)           \
  X(WalletSendToAddress, ReqWalletSendToAddress, ReplyHash)           \
  X(WalletSetFee, ReqWalletSetFee, Reply)                             \
  X(WalletSetLabel, ReqWalletSetLabel, WalletAccount)                 \
  X(WalletSetPasswd, ReqWalletSetPasswd, Reply)                       \
  X(WalletTransactionList, ReqWalletTransactionList, WalletTxDetails) \
  X(WalletUnLock, WalletUnLock, Reply)

// Operations without a request: X(Operation, Reply). GetLastHeader, which
// the system calls, is declared on its own.
#define QUARNEL_QUEUE_API_NO_REQUEST(X) \
  X(CloseQueue, Reply)                  \
  X(GetFatalFailure, Int32)             \
  X(GetLastBlockMainSequence, Int64)    \
  X(GetLastBlockSequence, Int64)        \
  X(GetLastMempool, ReplyTxList)        \
  X(GetNetInfo, NodeNetInfo)            \
  X(GetWalletStatus, WalletStatus)      \
  X(IsNtpClockSync, Reply)              \
  X(IsSync, Reply)                      \
  X(ListSeqCallBack, BlockSeqCBs)       \
  X(PeerInfo, PeerList)                 \
  X(Version, VersionInfo)               \
  X(WalletLock, Reply)

// Operations that give only an error: X(Operation, Request).
#define QUARNEL_QUEUE_API_ERROR_ONLY(X) \
  X(LocalBegin, Int64)                  \
  X(LocalClose, Int64)                  \
  X(LocalCommit, Int64)                 \
  X(LocalRollback, Int64)               \
  X(LocalSet, LocalDBSet)

// Operations whose reply is a record of the addressed module's choice:
// X(Operation, Request).
#define QUARNEL_QUEUE_API_ANY_REPLY(X) \
  X(ExecWallet, ChainExecutor)         \
  X(QueryChain, ChainExecutor)         \
  X(QueryConsensus, ChainExecutor)

// Named functions of a module, (driver, function name, parameter) to a
// record: X(Operation). Query, which the system calls, is declared on its
// own.
#define QUARNEL_QUEUE_API_FUNCS(X) \
  X(ExecWalletFunc)                \
  X(QueryConsensusFunc)

class QueueProtocolAPI {
 public:
  virtual ~QueueProtocolAPI() = default;

  // ---- Called by this system ----

  // The node's configuration (shared, never null on a working node).
  virtual config::QuarnelConfigPtr GetConfig() = 0;
  virtual Reply<::types::Header> GetLastHeader() = 0;
  // The named query of a driver: its reply record.
  virtual RecordReply Query(std::string_view driver, std::string_view funcname,
                            const google::protobuf::Message& param) = 0;
#define QUARNEL_QUEUE_API_DECLARE(Op, Req, Resp) \
  virtual Reply<::types::Resp> Op(const ::types::Req& req) = 0;
  QUARNEL_QUEUE_API_CALLED(QUARNEL_QUEUE_API_DECLARE)

  // ---- The rest of the interface ----

  QUARNEL_QUEUE_API_REQUESTS(QUARNEL_QUEUE_API_DECLARE)
#undef QUARNEL_QUEUE_API_DECLARE
#define QUARNEL_QUEUE_API_DECLARE(Op, Resp) \
  virtual Reply<::types::Resp> Op() = 0;
  QUARNEL_QUEUE_API_NO_REQUEST(QUARNEL_QUEUE_API_DECLARE)
#undef QUARNEL_QUEUE_API_DECLARE
#define QUARNEL_QUEUE_API_DECLARE(Op, Req) \
  [[nodiscard]] virtual Error Op(const ::types::Req& req) = 0;
  QUARNEL_QUEUE_API_ERROR_ONLY(QUARNEL_QUEUE_API_DECLARE)
#undef QUARNEL_QUEUE_API_DECLARE
#define QUARNEL_QUEUE_API_DECLARE(Op, Req) \
  virtual RecordReply Op(const ::types::Req& req) = 0;
  QUARNEL_QUEUE_API_ANY_REPLY(QUARNEL_QUEUE_API_DECLARE)
#undef QUARNEL_QUEUE_API_DECLARE
#define QUARNEL_QUEUE_API_DECLARE(Op)                                        \
  virtual RecordReply Op(std::string_view driver, std::string_view funcname, \
                         const google::protobuf::Message& param) = 0;
  QUARNEL_QUEUE_API_FUNCS(QUARNEL_QUEUE_API_DECLARE)
#undef QUARNEL_QUEUE_API_DECLARE

  // Closes the API's side of the queue.
  virtual void Close() = 0;
  // A message to a module, not sent.
  virtual queue::Message NewMessage(std::string_view topic, int64_t ty,
                                    std::any data) = 0;
  // Sends a message that expects no answer.
  virtual Result<queue::Message> Notify(std::string_view topic, int64_t ty,
                                        std::any data) = 0;
};

// The client component's logger, context ("module", "client").
const log::Logger& Log();

}  // namespace quarnel::client

#endif  // QUARNEL_CLIENT_QUEUE_PROTOCOL_H_
