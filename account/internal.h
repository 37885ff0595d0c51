// Helpers shared by the ledger's sources: checked additions, address texts,
// stored-value reading and receipt building. Not for use outside account/.
#ifndef QUARNEL_ACCOUNT_INTERNAL_H_
#define QUARNEL_ACCOUNT_INTERNAL_H_

#include <google/protobuf/io/coded_stream.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account.pb.h"
#include "base/error.h"
#include "base/stop.h"
#include "base/utf8.h"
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
    out->mutable_addr()->assign(addr);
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

// Appends to *out the head of field `number` holding `len` bytes of a text
// or an encoded record: the tag and the length, as varints.
inline void AppendFieldHead(std::string* out, int number, size_t len) {
  using google::protobuf::io::CodedOutputStream;
  uint8_t head[10];  // two varints of at most 5 bytes
  uint8_t* end = CodedOutputStream::WriteVarint32ToArray(
      static_cast<uint32_t>(number) << 3 | 2, head);
  end =
      CodedOutputStream::WriteVarint32ToArray(static_cast<uint32_t>(len), end);
  out->append(reinterpret_cast<const char*>(head), end - head);
}

// A field of a record being framed: its number and its bytes (a text or an
// encoded record).
struct Field {
  int number;
  std::string_view data;
};

// Appends to *out each of fields with its head, in order, growing *out
// once: the same bytes as AppendFieldHead and the data for each.
template <size_t N>
inline void AppendFields(std::string* out, const Field (&fields)[N]) {
  using google::protobuf::io::CodedOutputStream;
  size_t total = 0;
  for (const Field& f : fields) {
    total +=
        CodedOutputStream::VarintSize32(static_cast<uint32_t>(f.number) << 3) +
        CodedOutputStream::VarintSize32(static_cast<uint32_t>(f.data.size())) +
        f.data.size();
  }
  const size_t at = out->size();
  out->resize(at + total);
  auto* p = reinterpret_cast<uint8_t*>(out->data() + at);
  for (const Field& f : fields) {
    p = CodedOutputStream::WriteVarint32ToArray(
        static_cast<uint32_t>(f.number) << 3 | 2, p);
    p = CodedOutputStream::WriteVarint32ToArray(
        static_cast<uint32_t>(f.data.size()), p);
    if (!f.data.empty()) std::memcpy(p, f.data.data(), f.data.size());
    p += f.data.size();
  }
}

// One account's write and log in a receipt, built around its change. The
// log record holds the account before and after the change: {prev (1),
// current (2)} for a plain account (the transfer, mint and burn records)
// or {execAddr (1), prev (2), current (3)} for an exec account, where an
// empty execAddr is left out as the codec leaves out an empty text. Both
// accounts are encoded by the codec and only the record's frame is written
// here, byte for byte as the codec writes the whole record (tested), so the
// account after the change is encoded once for its write and its log. An
// encoding failure stops. Lives for one change; r must outlive it.
class ChangeLog {
 public:
  // Opens a log of type ty at the end of r's logs holding `before`, the
  // account as it is now. execaddr: the executor of an exec account, null
  // for a plain one; its text is written as it stands (see CheckExecAddr).
  // encoded: the codec's encoding of `before` when the caller has it (it
  // is then used as it stands), else null.
  ChangeLog(pb::Receipt* r, int64_t ty, const std::string_view* execaddr,
            const pb::Account& before, const std::string* encoded = nullptr)
      : r_(r), log_(r->add_logs()) {
    log_->set_ty(static_cast<int32_t>(ty));
    std::string* out = log_->mutable_log();
    const size_t n = encoded != nullptr ? encoded->size() : codec::Size(before);
    // Room for the account after the change too: two amounts may each
    // grow by a tag and a 10-byte varint.
    out->reserve(2 * n + 64 + (execaddr ? execaddr->size() : 0));
    const int number = execaddr != nullptr ? 2 : 1;
    current_ = number + 1;
    const bool withExec = execaddr != nullptr && !execaddr->empty();
    if (encoded != nullptr) {
      if (withExec) {
        AppendFields(out, {Field{1, *execaddr}, Field{number, *encoded}});
      } else {
        AppendFieldHead(out, number, n);
        out->append(*encoded);
      }
      return;
    }
    if (withExec) AppendFields(out, {Field{1, *execaddr}});
    AppendFieldHead(out, number, n);
    if (Error err = codec::EncodeAppend(before, out)) Panic(err.message());
  }
  ChangeLog(const ChangeLog&) = delete;
  ChangeLog& operator=(const ChangeLog&) = delete;

  // Appends the write of `after` (the changed account) under key at the end
  // of r's writes, and closes the log with the same encoding. Gives the
  // write (inside r). keep: when not null, the encoding is also left there
  // (its old content, which the log no longer needs, is replaced).
  const pb::KeyValue& Finish(const std::string& key, const pb::Account& after,
                             std::string* keep = nullptr) {
    pb::KeyValue* kv = r_->add_kv();
    kv->set_key(key);
    std::string* value;
    if (keep != nullptr) {
      // Encoded into the kept buffer, which has its room already, then
      // copied once into the write.
      keep->clear();
      if (Error err = codec::EncodeAppend(after, keep)) Panic(err.message());
      kv->set_value(*keep);
      value = keep;
    } else {
      value = kv->mutable_value();
      if (Error err = codec::EncodeAppend(after, value)) Panic(err.message());
    }
    std::string* out = log_->mutable_log();
    AppendFieldHead(out, current_, value->size());
    out->append(*value);
    return *kv;
  }

 private:
  pb::Receipt* r_;
  pb::ReceiptLog* log_;
  int current_ = 0;
};

// Stops with the codec's error for an exec-account log record when
// execaddr is not UTF-8; ChangeLog wrote it in full all the same, as the
// codec does. Called once the accounts are encoded, whose failures the
// codec reports first.
inline void CheckExecAddr(std::string_view execaddr) {
  if (ValidUtf8(execaddr)) return;
  pb::ReceiptExecAccountTransfer rec;
  rec.mutable_execaddr()->assign(execaddr);
  if (Error err = codec::Encode(rec).err) Panic(err.message());
}

// A receipt of type ExecOk with room for kvs writes and logs logs.
inline std::unique_ptr<pb::Receipt> NewReceipt(int kvs, int logs) {
  auto r = std::make_unique<pb::Receipt>();
  r->set_ty(util::ExecOk);
  r->mutable_kv()->Reserve(kvs);
  r->mutable_logs()->Reserve(logs);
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
