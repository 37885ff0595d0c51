// Helpers shared by the ledger's sources: checked additions, address texts,
// stored-value reading and receipt building. Not for use outside account/.
#ifndef QUARNEL_ACCOUNT_INTERNAL_H_
#define QUARNEL_ACCOUNT_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account.pb.h"
#include "base/error.h"
#include "base/stop.h"
#include "common.pb.h"
#include "transaction.pb.h"
#include "types/codec.h"
#include "types/errors.h"
#include "util/receipt.h"

namespace quarnel::account::internal {

// *v + amount, unless that leaves int64: then *v stays and false.
inline bool Add(int64_t* v, int64_t amount) {
  int64_t sum;
  if (__builtin_add_overflow(*v, amount, &sum)) return false;
  *v = sum;
  return true;
}

// Whether *v + amount fits in int64.
inline bool CanAdd(int64_t v, int64_t amount) { return Add(&v, amount); }

// An address text fit for a key: exec-account keys join the executor
// address and the holder with ":", so a ":" in either (or in a plain
// address, "exec-E:A") would let one account's key name another's.
inline bool KeyAddr(std::string_view addr) {
  return addr.find(':') == std::string_view::npos;
}

// The account stored for addr, from the result of the store's read: a
// missing key (or an empty value, which a store never holds) is an empty
// account of addr; any other failure and undecodable bytes stop, so that no
// later write can replace a balance that was not read.
inline pb::Account DecodeAccount(const Result<std::string>& read,
                                 std::string_view addr) {
  pb::Account acc;
  if (read.err == types::ErrNotFound || (read.err.ok() && read.value.empty())) {
    acc.set_addr(std::string(addr));
    return acc;
  }
  if (read.err) Panic(read.err.message());
  if (Error err = types::Decode(read.value, &acc)) Panic(err.message());
  return acc;
}

// The encoding of m; a failure stops.
inline std::string EncodeOrStop(const google::protobuf::Message& m) {
  auto [bytes, err] = types::Encode(m);
  if (err) Panic(err.message());
  return std::move(bytes);
}

inline std::unique_ptr<pb::Receipt> NewReceipt() {
  auto r = std::make_unique<pb::Receipt>();
  r->set_ty(util::ExecOk);
  return r;
}

// Encodes record into a log of type ty at the end of r's logs.
inline void AddLog(pb::Receipt* r, int64_t ty,
                   const google::protobuf::Message& record) {
  std::string bytes = EncodeOrStop(record);
  pb::ReceiptLog* log = r->add_logs();
  log->set_ty(static_cast<int32_t>(ty));
  log->set_log(std::move(bytes));
}

inline void AddKVs(pb::Receipt* r, std::vector<pb::KeyValue>&& kvs) {
  for (pb::KeyValue& kv : kvs) r->mutable_kv()->Add(std::move(kv));
}

// A receipt of one write set and one log; the log is encoded first.
inline std::unique_ptr<pb::Receipt> OneReceipt(
    int64_t ty, std::vector<pb::KeyValue>&& kvs,
    const google::protobuf::Message& record) {
  auto r = NewReceipt();
  AddLog(r.get(), ty, record);
  AddKVs(r.get(), std::move(kvs));
  return r;
}

// Appends b's logs, then b's writes, to a.
inline void MergeReceipt(pb::Receipt* a, pb::Receipt&& b) {
  for (pb::ReceiptLog& l : *b.mutable_logs()) {
    a->mutable_logs()->Add(std::move(l));
  }
  for (pb::KeyValue& kv : *b.mutable_kv()) a->mutable_kv()->Add(std::move(kv));
}

}  // namespace quarnel::account::internal

#endif  // QUARNEL_ACCOUNT_INTERNAL_H_
