/*
 * Answers balance questions by turning each request into store keys, asking the node through the
 * queue API, and decoding what comes back. GetBalance chooses between exec accounts and plain
 * ones; both routes end in StoreGet and DecodeStored, under either the last header's state hash or
 * the one the request names. GetTotalCoins and GetExecBalance work on key ranges instead, so the
 * "mavl-" texts built here must match the layout of the stored keys. Node failures and undecodable
 * values come back as errors in the Result, while a null configuration stops the program.
 */
#include "account/query.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "account/account.h"
#include "account/internal.h"
#include "base/stop.h"
#include "client/queue_protocol.h"
#include "common/address/address.h"
#include "common/hex.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"
#include "types/exec_name.h"
#include "util/state.h"

namespace quarnel::account {

const Error ErrReplyCount = NewError("store reply does not match the keys");

// With the prefixes used here only the last byte changes: "mavl-token-MOLT-exec-" gives
// "mavl-token-MOLT-exec.", and a final ":" becomes ";".
std::string genPrefixEdge(std::string_view prefix) {
  std::string edge(prefix);
  // The test runs before the decrement, so the body sees size-1 down to 0 and an empty prefix
  // skips the loop without the unsigned index wrapping inside it.
  for (size_t i = edge.size(); i-- > 0;) {
    // Where char is signed, a 0xFF byte would read as -1, pass the test below and be raised to 0;
    // the cast prevents that.
    auto b = static_cast<unsigned char>(edge[i]);
    if (b < 0xFF) {
      edge[i] = static_cast<char>(b + 1);
      break;
    }
  }
  return edge;
}

namespace {

// Executor names above this length have no address (address::ExecAddress
// stops on them), and these texts come from outside.
bool FitsExecName(std::string_view name) {
  return name.size() <= address::MaxExecNameLength;
}

// The account stored in value, or an empty one of addr for no value.
Result<pb::Account> DecodeStored(const std::string& value,
                                 std::string_view addr) {
  pb::Account acc;
  if (value.empty()) {
    acc.set_addr(std::string(addr));
    return {std::move(acc), nullptr};
  }
  // Unlike internal::DecodeAccount, bad bytes are returned as an error rather than stopping, since
  // no write follows from this read. A decoded account keeps the address stored in it; addr is
  // used only when there is no value.
  if (Error err = codec::Decode(value, &acc)) return {pb::Account(), err};
  return {std::move(acc), nullptr};
}

}  // namespace

// Nothing is put between the two parts, so any separator has to be part of accountKeyPerfix_
// already.
std::string DB::AccountKey(std::string_view addr) const {
  std::string key;
  key.reserve(accountKeyPerfix_.size() + addr.size());
  key.append(accountKeyPerfix_).append(addr);
  return key;
}

// Slot i belongs to addrs[i], so order is kept and a repeated address gets an account in each of
// its places.
std::vector<pb::Account> DB::LoadAccountsDB(
    const std::vector<std::string>& addrs) {
  std::vector<pb::Account> accs(addrs.size());
  for (size_t i = 0; i < addrs.size(); ++i) loadAccount(addrs[i], &accs[i]);
  return accs;
}

// The header is read once for the whole list, so all the answers come from the same state.
Result<std::vector<pb::Account>> DB::LoadAccounts(
    client::QueueProtocolAPI& api, const std::vector<std::string>& addrs) {
  auto [header, err] = api.GetLastHeader();
  if (err) return {{}, err};
  return loadAccountsHistory(api, addrs, header->statehash());
}

// Sends one StoreGet with key i built from addrs[i]. The result is all or nothing: a single value
// that does not decode discards the accounts already read.
Result<std::vector<pb::Account>> DB::loadAccountsHistory(
    client::QueueProtocolAPI& api, const std::vector<std::string>& addrs,
    std::string_view stateHash) {
  pb::StoreGet get;
  get.set_statehash(std::string(stateHash));
  get.mutable_keys()->Reserve(static_cast<int>(addrs.size()));
  for (const std::string& addr : addrs) get.add_keys(AccountKey(addr));
  auto [reply, err] = api.StoreGet(get);
  if (err) return {{}, err};
  // Value i answers key i: any other count leaves values without an address
  // (or addresses without an answer).
  if (static_cast<size_t>(reply->values_size()) != addrs.size()) {
    return {{}, ErrReplyCount};
  }
  std::vector<pb::Account> accs;
  accs.reserve(addrs.size());
  for (size_t i = 0; i < addrs.size(); ++i) {
    auto [acc, derr] =
        DecodeStored(reply->values(static_cast<int>(i)), addrs[i]);
    if (derr) return {{}, derr};
    accs.push_back(std::move(acc));
  }
  return {std::move(accs), nullptr};
}

Result<pb::Account> DB::LoadExecAccountQueue(client::QueueProtocolAPI& api,
                                             std::string_view holder,
                                             std::string_view execaddr) {
  auto [header, err] = api.GetLastHeader();
  if (err) return {pb::Account(), err};
  return LoadExecAccountHistoryQueue(api, holder, execaddr,
                                     header->statehash());
}

Result<pb::Account> DB::LoadExecAccountHistoryQueue(
    client::QueueProtocolAPI& api, std::string_view holder,
    std::string_view execaddr, std::string_view stateHash) {
  pb::StoreGet get;
  get.set_statehash(std::string(stateHash));
  // execKey takes the executor first, the reverse of this method's parameters; both are string
  // views, so a swap would compile and ask for another key.
  get.add_keys(execKey(execaddr, holder));
  auto [reply, err] = api.StoreGet(get);
  if (err) return {pb::Account(), err};
  // No value at all is an error, whereas one empty value means the holder has no account yet and
  // yields an empty one through DecodeStored.
  if (reply->values_size() == 0) return {pb::Account(), config::ErrNotFound};
  return DecodeStored(reply->values(0), holder);
}

Result<std::vector<pb::Account>> DB::GetBalance(client::QueueProtocolAPI& api,
                                                const pb::ReqBalance& req) {
  config::QuarnelConfigPtr cfg = api.GetConfig();
  if (cfg == nullptr) Panic("check object is nil (QuarnelConfig)");
  auto fail = [](Error err) -> Result<std::vector<pb::Account>> {
    log::Error("GetBalance", "err", err.message());
    return {{}, err};
  };
  const std::string& execer = req.execer();
  std::string stateHash;
  // The request carries the hash as hex text and the store wants raw bytes: "73" becomes the
  // single byte "s".
  if (!req.statehash().empty()) {
    auto [hash, err] = common::FromHex(req.statehash());
    if (err) return {{}, err};
    stateHash = std::move(hash);
  }

  // An empty execer, or one whose GetParaExec result equals asset_exec, falls through to the plain
  // accounts below.
  if (!execer.empty() && req.asset_exec() != types::GetParaExec(*cfg, execer)) {
    // Exec accounts under the executor. Every address must be answered:
    // leaving one out would shift the answers against the request.
    if (!FitsExecName(execer)) return fail(config::ErrExecNameNotAllow);
    const std::string execaddr = address::ExecAddress(execer);
    std::vector<pb::Account> accs;
    accs.reserve(req.addresses_size());
    for (const std::string& addr : req.addresses()) {
      auto [acc, err] =
          req.statehash().empty()
              ? LoadExecAccountQueue(api, addr, execaddr)
              : LoadExecAccountHistoryQueue(api, addr, execaddr, stateHash);
      if (err) return fail(err);
      accs.push_back(std::move(acc));
    }
    return {std::move(accs), nullptr};
  }

  // Plain accounts; an entry that is not an address names an executor.
  std::vector<std::string> addrs;
  addrs.reserve(req.addresses_size());
  for (const std::string& addr : req.addresses()) {
    // The address test comes first, so a text that passes it is never taken for an executor name.
    // For a name, the derived address is looked up, and an empty account in the answer carries
    // that address instead of the name.
    if (address::CheckAddress(addr).ok()) {
      addrs.push_back(addr);
    } else if (FitsExecName(addr)) {
      addrs.push_back(address::ExecAddress(addr));
    } else {
      return fail(config::ErrInvalidAddress);
    }
  }
  auto [accs, err] = req.statehash().empty()
                         ? LoadAccounts(api, addrs)
                         : loadAccountsHistory(api, addrs, stateHash);
  if (err) return fail(err);
  return {std::move(accs), nullptr};
}

Result<std::unique_ptr<pb::ReplyGetTotalCoins>> DB::GetTotalCoins(
    client::QueueProtocolAPI& api, const pb::ReqGetTotalCoins& req) {
  // The plain accounts of the asset: "mavl-<exec>-<symbol>-" up to
  // "...-exec", which sorts before every exec account ("...-exec-").
  std::string start = "mavl-" + req.execer() + "-" + req.symbol() + "-";
  // Has to be built before start is moved from below. For "token" and "MOLT" the range runs from
  // "mavl-token-MOLT-" to "mavl-token-MOLT-exec".
  std::string end = start + "exec";
  pb::IterateRangeByStateHash it;
  // Passed on as it stands, here and in GetExecBalance, while GetBalance decodes its hash from
  // hex.
  it.set_statehash(req.statehash());
  it.set_count(req.count());
  it.set_start(req.startkey().empty() ? std::move(start) : req.startkey());
  it.set_end(std::move(end));
  return api.StoreGetTotalCoins(it);
}

Result<std::unique_ptr<pb::ReplyGetExecBalance>> DB::GetExecBalance(
    client::QueueProtocolAPI& api, const pb::ReqGetExecBalance& req) {
  using Reply = Result<std::unique_ptr<pb::ReplyGetExecBalance>>;
  const bool oneExec = !req.execaddr().empty();
  std::string prefix = "mavl-" + req.execer() + "-" + req.symbol() + "-exec";
  if (oneExec) {
    // The closing ":" keeps out executors whose address merely begins with the requested one.
    prefix.append("-").append(req.execaddr()).append(":");
  } else {
    prefix.append("-");
  }
  // A continuation outside the asset's exec accounts is no page of them.
  if (!req.nextkey().empty() && !req.nextkey().starts_with(prefix)) {
    return Reply{nullptr, config::ErrTypeAsset};
  }
  pb::StoreList list;
  list.set_statehash(req.statehash());
  list.set_start(req.nextkey().empty() ? prefix : req.nextkey());
  // Derived from the prefix and not from nextkey, so every page of a listing shares the same end.
  list.set_end(genPrefixEdge(prefix));
  list.set_suffix(req.addr());
  list.set_mode(2);
  // A count of 1000 is kept; 1001, 0 and -5 all become 1000.
  list.set_count(req.count() > 0 && req.count() <= MaxExecBalanceCount
                     ? req.count()
                     : MaxExecBalanceCount);
  auto [res, err] = api.StoreList(list);
  // The node's own error is replaced, so callers see ErrTypeAsset for every failure of this
  // method.
  if (err) return Reply{nullptr, config::ErrTypeAsset};
  // Keys and values are paired by index below, so the counts must agree before values(i) is read.
  if (res->keys_size() != res->values_size()) {
    return Reply{nullptr, config::ErrTypeAsset};
  }

  auto reply = std::make_unique<pb::ReplyGetExecBalance>();
  for (int i = 0; i < res->keys_size(); ++i) {
    const std::string& key = res->keys(i);
    log::Debug("DB.GetExecBalance process one record", "key", key);
    // Also guards the substr below, which throws when the key is shorter than the prefix.
    if (!key.starts_with(prefix)) {
      log::Error("accountDB.GetExecBalance key does not match prefix", "key",
                 key, "prefix", prefix);
      return Reply{nullptr, config::ErrTypeAsset};
    }
    std::string_view rest = std::string_view(key).substr(prefix.size());
    if (oneExec) {
      log::Debug("DB.GetExecBalance record for specific exec addr", "execAddr",
                 req.execaddr(), "addr", rest);
      util::AddItem(reply.get(), req.execaddr(), res->values(i));
      continue;
    }
    // "<executor address>:<holder>", exactly one ":".
    size_t colon = rest.find(':');
    // With "E:A" the colon is at 1 and the value is filed under "E". "E" alone or "E:A:B" does not
    // show where the executor ends, and fails the whole page, including items already added.
    if (colon == std::string_view::npos ||
        rest.find(':', colon + 1) != std::string_view::npos) {
      log::Error(
          "accountDB.GetExecBalance key does not contain exec-addr & addr",
          "key", key, "combinAddr", rest);
      return Reply{nullptr, config::ErrTypeAsset};
    }
    util::AddItem(reply.get(), rest.substr(0, colon), res->values(i));
  }
  // The caller sends this back as nextkey to get the following page, with the same asset and
  // execaddr so that it passes the prefix check above.
  reply->set_nextkey(res->nextkey());
  return Reply{std::move(reply), nullptr};
}

}  // namespace quarnel::account
