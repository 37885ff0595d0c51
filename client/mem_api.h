// An in-memory stand-in for the node's queue API, for tests.
//
// It answers the eight operations the system calls from state the test
// sets up: the configuration, the last header, state stores by state hash,
// transactions and blocks by hash, and named queries by driver and function
// name. Every other operation fails with ErrNotServed (Close does nothing;
// NewMessage makes a message that is never sent).
//
//   auto api = std::make_shared<client::MemQueueAPI>(cfg);
//   api->SetState(stateHash, key, value);
//   api->fail = [](std::string_view op) { return queue::ErrQueueTimeout; };
//
// Answers:
//   StoreGet           one value per key, in order; empty for a missing key
//                      or an unknown state hash.
//   StoreList          keys in [start, end) (no end bound when end is
//                      empty), ascending; with mode 2 only keys ending in
//                      suffix; at most count of them (count <= 0: all);
//                      nextKey is the first key left out, empty when none.
//   StoreGetTotalCoins the balances of the accounts stored in [start, end),
//                      at most count of them, and the first key left out.
//   QueryTx            the detail filed under the hash, else ErrTxNotExist.
//   GetBlockByHashes   one item per hash, an empty detail for an unknown
//                      hash.
//   Query              the filed handler's answer, else ErrActionNotSupport.
//
// Thread safety: every operation takes one lock; the setters too. Set
// `fail` before sharing the object.
#ifndef QUARNEL_CLIENT_MEM_API_H_
#define QUARNEL_CLIENT_MEM_API_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/mutex.h"
#include "client/queue_protocol.h"

namespace quarnel::client {

class MemQueueAPI : public QueueProtocolAPI {
 public:
  // The stand-in's refusal of an operation it does not serve.
  static const Error ErrNotServed;  // "queue API stand-in: not served"

  using QueryFn =
      std::function<RecordReply(const google::protobuf::Message& param)>;

  explicit MemQueueAPI(config::QuarnelConfigPtr cfg) : cfg_(std::move(cfg)) {}

  // Called with the operation's name before each of the eight answers; a
  // non-nil error is returned instead of the answer.
  std::function<Error(std::string_view op)> fail;

  void SetLastHeader(::types::Header h);
  void SetState(std::string_view stateHash, std::string_view key,
                std::string_view value);
  void AddTx(std::string_view hash, ::types::TransactionDetail detail);
  void AddBlock(std::string_view hash, ::types::BlockDetail detail);
  void SetQuery(std::string_view driver, std::string_view funcname, QueryFn fn);

  config::QuarnelConfigPtr GetConfig() override;
  Reply<::types::Header> GetLastHeader() override;
  RecordReply Query(std::string_view driver, std::string_view funcname,
                    const google::protobuf::Message& param) override;
#define QUARNEL_MEM_API_DECLARE(Op, Req, Resp) \
  Reply<::types::Resp> Op(const ::types::Req& req) override;
  QUARNEL_QUEUE_API_CALLED(QUARNEL_MEM_API_DECLARE)
  QUARNEL_QUEUE_API_REQUESTS(QUARNEL_MEM_API_DECLARE)
#undef QUARNEL_MEM_API_DECLARE
#define QUARNEL_MEM_API_DECLARE(Op, Resp) Reply<::types::Resp> Op() override;
  QUARNEL_QUEUE_API_NO_REQUEST(QUARNEL_MEM_API_DECLARE)
#undef QUARNEL_MEM_API_DECLARE
#define QUARNEL_MEM_API_DECLARE(Op, Req) \
  [[nodiscard]] Error Op(const ::types::Req& req) override;
  QUARNEL_QUEUE_API_ERROR_ONLY(QUARNEL_MEM_API_DECLARE)
#undef QUARNEL_MEM_API_DECLARE
#define QUARNEL_MEM_API_DECLARE(Op, Req) \
  RecordReply Op(const ::types::Req& req) override;
  QUARNEL_QUEUE_API_ANY_REPLY(QUARNEL_MEM_API_DECLARE)
#undef QUARNEL_MEM_API_DECLARE
#define QUARNEL_MEM_API_DECLARE(Op)                                  \
  RecordReply Op(std::string_view driver, std::string_view funcname, \
                 const google::protobuf::Message& param) override;
  QUARNEL_QUEUE_API_FUNCS(QUARNEL_MEM_API_DECLARE)
#undef QUARNEL_MEM_API_DECLARE

  void Close() override {}
  queue::Message NewMessage(std::string_view topic, int64_t ty,
                            std::any data) override;
  Result<queue::Message> Notify(std::string_view topic, int64_t ty,
                                std::any data) override;

 private:
  using Store = std::map<std::string, std::string, std::less<>>;

  Error Fail(std::string_view op) const;

  const config::QuarnelConfigPtr cfg_;
  Mutex mu_;
  ::types::Header header_ QUARNEL_GUARDED_BY(mu_);
  std::map<std::string, Store, std::less<>> states_ QUARNEL_GUARDED_BY(mu_);
  std::map<std::string, ::types::TransactionDetail, std::less<>> txs_
      QUARNEL_GUARDED_BY(mu_);
  std::map<std::string, ::types::BlockDetail, std::less<>> blocks_
      QUARNEL_GUARDED_BY(mu_);
  std::map<std::pair<std::string, std::string>, QueryFn> queries_
      QUARNEL_GUARDED_BY(mu_);
};

}  // namespace quarnel::client

#endif  // QUARNEL_CLIENT_MEM_API_H_
