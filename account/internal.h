// Helpers shared by the ledger's sources: checked additions, address texts,
// stored-value reading and receipt building. Not for use outside account/.
#ifndef QUARNEL_ACCOUNT_INTERNAL_H_
#define QUARNEL_ACCOUNT_INTERNAL_H_

#include <google/protobuf/arena.h>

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
#include "types/codec/codec.h"
#include "types/config/errors.h"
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

// Decodes the account stored for addr into *out from the result of the
// store's read: a missing key (or an empty value, which a store never holds)
// is an empty account of addr; any other failure and undecodable bytes stop,
// so that no later write can replace a balance that was not read.
inline void DecodeAccount(const Result<std::string>& read,
                          std::string_view addr, pb::Account* out) {
  if (read.err == config::ErrNotFound ||
      (read.err.ok() && read.value.empty())) {
    out->Clear();
    out->set_addr(std::string(addr));
    return;
  }
  if (read.err) Panic(read.err.message());
  if (Error err = codec::Decode(read.value, out)) Panic(err.message());
}

// The encoding of m; a failure stops.
inline std::string EncodeOrStop(const google::protobuf::Message& m) {
  auto [bytes, err] = codec::Encode(m);
  if (err) Panic(err.message());
  return std::move(bytes);
}

// Scratch space for the log records of one operation: an arena whose first
// block lives in the object, so the records and their accounts cost no heap
// allocation. Not movable; lives on the stack of one call.
class Scratch {
 public:
  Scratch() : arena_(Options(buf_, sizeof buf_)) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  template <typename T>
  T* Make() {
    return google::protobuf::Arena::CreateMessage<T>(&arena_);
  }

 private:
  static google::protobuf::ArenaOptions Options(char* buf, size_t n) {
    google::protobuf::ArenaOptions o;
    o.initial_block = buf;
    o.initial_block_size = n;
    return o;
  }

  alignas(16) char buf_[2048];
  google::protobuf::Arena arena_;  // after buf_: made after, gone before
};

// A receipt of type ExecOk with room for kvs writes and logs logs.
inline std::unique_ptr<pb::Receipt> NewReceipt(int kvs, int logs) {
  auto r = std::make_unique<pb::Receipt>();
  r->set_ty(util::ExecOk);
  r->mutable_kv()->Reserve(kvs);
  r->mutable_logs()->Reserve(logs);
  return r;
}

// Appends the write of acc under key to r's writes and returns it.
inline const pb::KeyValue& AddWrite(pb::Receipt* r, std::string key,
                                    const pb::Account& acc) {
  pb::KeyValue* kv = r->add_kv();
  kv->set_key(std::move(key));
  if (Error err = codec::EncodeAppend(acc, kv->mutable_value())) {
    Panic(err.message());
  }
  return *kv;
}

// Encodes record into a log of type ty at the end of r's logs.
inline void AddLog(pb::Receipt* r, int64_t ty,
                   const google::protobuf::Message& record) {
  pb::ReceiptLog* log = r->add_logs();
  log->set_ty(static_cast<int32_t>(ty));
  if (Error err = codec::EncodeAppend(record, log->mutable_log())) {
    Panic(err.message());
  }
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
