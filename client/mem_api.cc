/*
 * Answers chain queries from in-memory maps under one lock: setters file records, and the reading
 * methods copy them out, so a reply does not change when the state does. Answers that can fail ask
 * the fail hook first, before taking the lock, and return its error in place of a reply. The two
 * range reads share one walk over a sorted store, which fills a page and finds the key to resume
 * from. Operations without stored state behind them refuse with one fixed error, mostly through
 * definitions generated from the interface's macro lists.
 */
#include "client/mem_api.h"

#include "types/codec/codec.h"
#include "types/config/errors.h"

namespace quarnel::client {

// A single shared value, because errors are compared by identity and not by text.
const Error MemQueueAPI::ErrNotServed =
    NewError("queue API stand-in: not served");

// Calling an empty std::function would throw, hence the test; a default Error lets the operation
// go on. Callers run this before locking mu_, so the hook may itself use the setters.
Error MemQueueAPI::Fail(std::string_view op) const {
  return fail ? fail(op) : Error();
}

void MemQueueAPI::SetLastHeader(::types::Header h) {
  MutexLock lock(mu_);
  header_ = std::move(h);
}

void MemQueueAPI::SetState(std::string_view stateHash, std::string_view key,
                           std::string_view value) {
  MutexLock lock(mu_);
  // Creates the store for a new state hash, even if the value is empty and nothing gets filed.
  auto& store = states_[std::string(stateHash)];
  // An empty value deletes the key, so range reads do not list it. StoreGet gives an empty value
  // for it either way.
  if (value.empty()) {
    store.erase(std::string(key));
  } else {
    store.insert_or_assign(std::string(key), std::string(value));
  }
}

// The hash is taken as given, not derived from the detail; filing under a known hash replaces the
// earlier detail.
void MemQueueAPI::AddTx(std::string_view hash,
                        ::types::TransactionDetail detail) {
  MutexLock lock(mu_);
  txs_.insert_or_assign(std::string(hash), std::move(detail));
}

void MemQueueAPI::AddBlock(std::string_view hash, ::types::BlockDetail detail) {
  MutexLock lock(mu_);
  blocks_.insert_or_assign(std::string(hash), std::move(detail));
}

// Both names form the key, so two drivers can serve the same function name. A second call for a
// pair replaces its handler.
void MemQueueAPI::SetQuery(std::string_view driver, std::string_view funcname,
                           QueryFn fn) {
  MutexLock lock(mu_);
  queries_[{std::string(driver), std::string(funcname)}] = std::move(fn);
}

// Needs no lock: cfg_ is const after construction. It is null if the object was built with null.
config::QuarnelConfigPtr MemQueueAPI::GetConfig() { return cfg_; }

Reply<::types::Header> MemQueueAPI::GetLastHeader() {
  if (Error err = Fail("GetLastHeader")) return {nullptr, err};
  MutexLock lock(mu_);
  // Before any SetLastHeader this is a copy of an empty header, not an error.
  return {std::make_unique<::types::Header>(header_), nullptr};
}

RecordReply MemQueueAPI::Query(std::string_view driver,
                               std::string_view funcname,
                               const google::protobuf::Message& param) {
  if (Error err = Fail("Query")) return {nullptr, err};
  QueryFn fn;
  {
    MutexLock lock(mu_);
    auto it = queries_.find({std::string(driver), std::string(funcname)});
    if (it == queries_.end()) return {nullptr, config::ErrActionNotSupport};
    // Copied so the handler outlives the lock: SetQuery may replace the map entry while the copy
    // runs.
    fn = it->second;
  }
  // Outside the lock: a handler may call back into the stand-in.
  return fn(param);
}

Reply<::types::BlockDetails> MemQueueAPI::GetBlockByHashes(
    const ::types::ReqHashes& req) {
  if (Error err = Fail("GetBlockByHashes")) return {nullptr, err};
  MutexLock lock(mu_);
  auto out = std::make_unique<::types::BlockDetails>();
  // Items match hashes by position, so an unknown hash still takes a slot: for "a", "b" with only
  // "b" filed, item 0 is empty and item 1 is b's block.
  for (const auto& hash : req.hashes()) {
    auto it = blocks_.find(hash);
    *out->add_items() =
        it == blocks_.end() ? ::types::BlockDetail() : it->second;
  }
  return {std::move(out), nullptr};
}

Reply<::types::TransactionDetail> MemQueueAPI::QueryTx(
    const ::types::ReqHash& req) {
  if (Error err = Fail("QueryTx")) return {nullptr, err};
  MutexLock lock(mu_);
  auto it = txs_.find(req.hash());
  if (it == txs_.end()) return {nullptr, config::ErrTxNotExist};
  return {std::make_unique<::types::TransactionDetail>(it->second), nullptr};
}

Reply<::types::StoreReplyValue> MemQueueAPI::StoreGet(
    const ::types::StoreGet& req) {
  if (Error err = Fail("StoreGet")) return {nullptr, err};
  MutexLock lock(mu_);
  auto out = std::make_unique<::types::StoreReplyValue>();
  auto st = states_.find(req.statehash());
  for (const auto& key : req.keys()) {
    // Added before the lookups can skip the key, which keeps values(i) the answer to keys(i).
    std::string* v = out->add_values();
    if (st == states_.end()) continue;
    auto it = st->second.find(key);
    if (it != st->second.end()) *v = it->second;
  }
  return {std::move(out), nullptr};
}

namespace {

// Visits the keys of store in [start, end) in order (no end bound when end
// is empty) while visit returns true; gives the first key not visited
// because visit refused it, or "" when the range ran out.
template <typename Store, typename Fn>
std::string Walk(const Store& store, const std::string& start,
                 const std::string& end, Fn visit) {
  // lower_bound includes start itself, so passing a returned key as the next start resumes with no
  // gap and no repeat.
  for (auto it = store.lower_bound(start); it != store.end(); ++it) {
    // The empty test must come first: no key is less than "", so an empty end would stop the walk
    // at once.
    if (!end.empty() && it->first >= end) break;
    if (!visit(it->first, it->second)) return it->first;
  }
  return "";
}

}  // namespace

Reply<::types::StoreListReply> MemQueueAPI::StoreList(
    const ::types::StoreList& req) {
  if (Error err = Fail("StoreList")) return {nullptr, err};
  MutexLock lock(mu_);
  auto out = std::make_unique<::types::StoreListReply>();
  // The request's range fields are echoed before the store lookup, so an unknown state hash gives
  // them back too, with no keys.
  out->set_start(req.start());
  out->set_end(req.end());
  out->set_suffix(req.suffix());
  out->set_count(req.count());
  out->set_mode(req.mode());
  auto st = states_.find(req.statehash());
  if (st == states_.end()) return {std::move(out), nullptr};
  const std::string& suffix = req.suffix();
  std::string next = Walk(st->second, req.start(), req.end(),
                          [&](const std::string& k, const std::string& v) {
                            // Skipped before the count test, so nextkey is a key that matches.
                            // With suffix "x", count 1 and keys k1x, k2y, k3x, the page takes k1x,
                            // passes over k2y and stops at k3x.
                            if (req.mode() == 2 && !k.ends_with(suffix))
                              return true;
                            if (req.count() > 0 && out->num() >= req.count())
                              return false;
                            out->add_keys(k);
                            out->add_values(v);
                            out->set_num(out->num() + 1);
                            return true;
                          });
  out->set_nextkey(next);
  return {std::move(out), nullptr};
}

Reply<::types::ReplyGetTotalCoins> MemQueueAPI::StoreGetTotalCoins(
    const ::types::IterateRangeByStateHash& req) {
  if (Error err = Fail("StoreGetTotalCoins")) return {nullptr, err};
  MutexLock lock(mu_);
  auto out = std::make_unique<::types::ReplyGetTotalCoins>();
  out->set_count(req.count());
  auto st = states_.find(req.statehash());
  if (st == states_.end()) return {std::move(out), nullptr};
  std::string next = Walk(st->second, req.start(), req.end(),
                          [&](const std::string&, const std::string& v) {
                            // Tested before decoding, so with a full page the next key becomes
                            // nextkey even if its value is not an account.
                            if (req.count() > 0 && out->num() >= req.count())
                              return false;
                            ::types::Account acc;
                            // A value that does not decode is passed over and adds to neither num
                            // nor amount, so it uses up none of count.
                            if (!codec::Decode(v, &acc).ok()) return true;
                            out->set_num(out->num() + 1);
                            out->set_amount(out->amount() + acc.balance());
                            return true;
                          });
  out->set_nextkey(next);
  return {std::move(out), nullptr};
}

// ---- Operations the stand-in does not serve ----

#define QUARNEL_MEM_API_REFUSE(Op, Req, Resp)                 \
  Reply<::types::Resp> MemQueueAPI::Op(const ::types::Req&) { \
    return {nullptr, ErrNotServed};                           \
  }
// Each list passes its own set of arguments, so the macro is undefined and defined anew for each
// shape. An operation added to a list gets its refusal here without further edits.
QUARNEL_QUEUE_API_REQUESTS(QUARNEL_MEM_API_REFUSE)
#undef QUARNEL_MEM_API_REFUSE
#define QUARNEL_MEM_API_REFUSE(Op, Resp) \
  Reply<::types::Resp> MemQueueAPI::Op() { return {nullptr, ErrNotServed}; }
QUARNEL_QUEUE_API_NO_REQUEST(QUARNEL_MEM_API_REFUSE)
#undef QUARNEL_MEM_API_REFUSE
#define QUARNEL_MEM_API_REFUSE(Op, Req) \
  Error MemQueueAPI::Op(const ::types::Req&) { return ErrNotServed; }
QUARNEL_QUEUE_API_ERROR_ONLY(QUARNEL_MEM_API_REFUSE)
#undef QUARNEL_MEM_API_REFUSE
#define QUARNEL_MEM_API_REFUSE(Op, Req)              \
  RecordReply MemQueueAPI::Op(const ::types::Req&) { \
    return {nullptr, ErrNotServed};                  \
  }
QUARNEL_QUEUE_API_ANY_REPLY(QUARNEL_MEM_API_REFUSE)
#undef QUARNEL_MEM_API_REFUSE
#define QUARNEL_MEM_API_REFUSE(Op)                                \
  RecordReply MemQueueAPI::Op(std::string_view, std::string_view, \
                              const google::protobuf::Message&) { \
    return {nullptr, ErrNotServed};                               \
  }
QUARNEL_QUEUE_API_FUNCS(QUARNEL_MEM_API_REFUSE)
#undef QUARNEL_MEM_API_REFUSE

queue::Message MemQueueAPI::NewMessage(std::string_view topic, int64_t ty,
                                       std::any data) {
  return queue::NewMessage(0, std::string(topic), ty, std::move(data));
}

Result<queue::Message> MemQueueAPI::Notify(std::string_view, int64_t,
                                           std::any) {
  // The message is held by value, so a default one goes with the error instead of a null.
  return {{}, ErrNotServed};
}

}  // namespace quarnel::client
