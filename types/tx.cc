#include "types/tx.h"

#include <openssl/evp.h>

#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/mutex.h"
#include "base/stop.h"
#include "common/address/address.h"
#include "common/hex.h"
#include "types/block.h"
#include "types/config/errors.h"
#include "types/config/tables.h"
#include "types/jsonpb/json_text.h"

namespace quarnel::types {

using google::protobuf::Message;
namespace {

// The encoding of m as the digests and signatures see it. A text that is not
// valid UTF-8 still encodes in full; such a record may come from outside, so
// its bytes are used as they are instead of stopping the program.
std::string EncodeBytes(const Message& m) { return codec::Encode(m).value; }

// minFee times the number of started 1000-byte steps of size. Saturates
// instead of overflowing for a minimum fee no configuration allows.
int64_t FeeForSize(int64_t minFee, int64_t size) {
  int64_t out = 0;
  if (__builtin_mul_overflow(minFee, size / TxFeeSizeStep + 1, &out)) {
    return minFee < 0 ? std::numeric_limits<int64_t>::min()
                      : std::numeric_limits<int64_t>::max();
  }
  return out;
}

// The public key bytes of a private key. Deriving them costs about as much
// as a signature, and the same few keys sign again and again, so the bytes
// are kept by a digest of the key (never the key itself).
std::string PubKeyBytes(const crypto::PrivKey& priv) {
  struct Cache {
    Mutex mu;
    std::map<std::string, std::string, std::less<>> keys QUARNEL_GUARDED_BY(mu);
  };
  static auto* cache = new Cache();
  static constexpr size_t kMaxKeys = 64;

  std::string id(priv.Scheme());
  id.push_back('\0');
  id += crypto::Sha256(priv.Bytes());
  {
    MutexLock lock(cache->mu);
    auto it = cache->keys.find(id);
    if (it != cache->keys.end()) return it->second;
  }
  std::string pub = priv.PubKey()->Bytes();
  MutexLock lock(cache->mu);
  if (cache->keys.size() >= kMaxKeys) cache->keys.clear();
  cache->keys.emplace(std::move(id), pub);
  return pub;
}

std::string Base64(std::string_view b) {
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b.data()),
                          static_cast<int>(b.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Members of the transaction's JSON are left out when empty or zero.
void Text(jsonpb::json::ObjectWriter& o, std::string_view key,
          std::string_view value) {
  if (!value.empty()) o.String(key, value);
}
void Int(jsonpb::json::ObjectWriter& o, std::string_view key, int64_t value) {
  if (value != 0) o.Int(key, value);
}

}  // namespace

// ---- Completion ----

int64_t NewNonce() { return config::RandInt63(); }

Result<pb::Transaction*> FormatTx(const config::QuarnelConfig& cfg,
                                  std::string_view execer,
                                  pb::Transaction* tx) {
  tx->set_nonce(NewNonce());
  tx->set_execer(std::string(execer));
  if (cfg.IsPara() || tx->to().empty()) {
    tx->set_to(address::ExecAddress(execer));
  }
  if (tx->fee() == 0) {
    auto [fee, err] = GetRealFee(*tx, cfg.GInt("MinFee"));
    if (err) return {nullptr, err};
    tx->set_fee(fee);
  }
  return {tx, nullptr};
}

// ---- Size, fee ----

int64_t Size(const pb::Transaction& tx) {
  return static_cast<int64_t>(codec::Size(static_cast<const Message&>(tx)));
}

Result<int64_t> GetRealFee(const pb::Transaction& tx, int64_t minFee) {
  int64_t size = Size(tx);
  if (!tx.has_signature()) size += SignatureSizeAllowance;
  if (size > MaxTxSize) return {0, config::ErrTxMsgSizeTooBig};
  return {FeeForSize(minFee, size), nullptr};
}

Error SetRealFee(pb::Transaction* tx, int64_t minFee) {
  if (tx->fee() != 0) return nullptr;
  auto [fee, err] = GetRealFee(*tx, minFee);
  if (err) return err;
  tx->set_fee(fee);
  return nullptr;
}

int64_t GetTxFee(const pb::Transaction& tx) {
  // A header that does not decode, or decodes to no members, names no
  // payer: the transaction pays for itself (Check reports the bad header).
  auto group = GetTxGroup(tx).value;
  if (!group || group->txs_size() == 0) return tx.fee();
  return group->txs(0).fee();
}

namespace {

Error CheckSingle(const pb::Transaction& tx, const config::QuarnelConfig& cfg,
                  int64_t height, int64_t minFee, int64_t maxFee) {
  const int64_t size = Size(tx);
  if (size > MaxTxSize) return config::ErrTxMsgSizeTooBig;
  if (minFee == 0) return nullptr;
  if (tx.fee() < FeeForSize(minFee, size)) return config::ErrTxFeeTooLow;
  if (tx.fee() > maxFee && maxFee > 0 && cfg.IsFork(height, "ForkBlockCheck")) {
    return config::ErrTxFeeTooHigh;
  }
  return nullptr;
}

}  // namespace

Error Check(const pb::Transaction& tx, const config::QuarnelConfig& cfg,
            int64_t height, int64_t minFee, int64_t maxFee) {
  auto [group, err] = GetTxGroup(tx);
  if (err) return err;
  if (group) return Check(*group, cfg, height, minFee, maxFee);
  return CheckSingle(tx, cfg, height, minFee, maxFee);
}

// ---- Hash, signing ----

std::string Hash(const pb::Transaction& tx) {
  pb::Transaction copy;
  copy.set_execer(tx.execer());
  copy.set_payload(tx.payload());
  copy.set_fee(tx.fee());
  copy.set_expire(tx.expire());
  copy.set_nonce(tx.nonce());
  copy.set_to(tx.to());
  copy.set_groupcount(tx.groupcount());
  copy.set_next(tx.next());
  return crypto::Sha256(EncodeBytes(copy));
}

std::string SignData(const pb::Transaction& tx) {
  if (!tx.has_signature()) return EncodeBytes(tx);
  pb::Transaction copy(tx);
  copy.clear_signature();
  return EncodeBytes(copy);
}

std::string HashSign(const pb::Transaction& tx) {
  return crypto::Sha256(SignData(tx));
}

Error Sign(pb::Transaction* tx, int32_t ty, const crypto::PrivKey& priv) {
  // Taken off for the encoding and put back when the key cannot sign, so a
  // failed signing leaves the transaction as it was.
  std::unique_ptr<pb::Signature> old(tx->release_signature());
  const std::string data = EncodeBytes(*tx);
  crypto::SignaturePtr sig = priv.Sign(data);
  // A scheme gives no signature, or an empty one, for a key whose scalar
  // cannot sign (zero, or a value the scheme's formula cannot invert).
  if (sig == nullptr || sig->IsZero()) {
    tx->set_allocated_signature(old.release());
    return config::ErrSign;
  }
  pb::Signature* s = tx->mutable_signature();
  s->set_ty(ty);
  s->set_pubkey(PubKeyBytes(priv));
  s->set_signature(sig->Bytes());
  return nullptr;
}

bool CheckSign(const pb::Transaction& tx) {
  if (!tx.has_signature()) return false;
  pb::Transaction copy(tx);
  copy.clear_signature();
  auto [data, err] = codec::Encode(copy);
  // A text field that is not valid UTF-8 makes the record unsignable: no
  // signer of this system produces one.
  if (err) return false;
  return CheckSign(data, tx.execer(), tx.signature());
}

std::string From(const pb::Transaction* tx) {
  if (tx == nullptr || !tx->has_signature()) return address::PubKeyToAddr("");
  return address::PubKeyToAddr(tx->signature().pubkey());
}

// ---- Views ----

std::string JSON(const pb::Transaction& tx) {
  jsonpb::json::ObjectWriter o(0);
  Text(o, "hash", common::PlainHex(Hash(tx)));
  Text(o, "execer", tx.execer());
  Text(o, "payload", common::PlainHex(tx.payload()));
  if (tx.has_signature()) {
    const pb::Signature& s = tx.signature();
    jsonpb::json::ObjectWriter so(1);
    Int(so, "ty", s.ty());
    Text(so, "pubkey", Base64(s.pubkey()));
    Text(so, "signature", Base64(s.signature()));
    o.Raw("signature", so.Close());
  }
  Int(o, "fee", tx.fee());
  Int(o, "expire", tx.expire());
  Int(o, "nonce", tx.nonce());
  Text(o, "to", tx.to());
  Int(o, "groupCount", tx.groupcount());
  Text(o, "header", common::PlainHex(tx.header()));
  Text(o, "next", common::PlainHex(tx.next()));
  return o.Close();
}

std::string CalcTxKey(const config::QuarnelConfig& cfg, std::string_view hash) {
  auto [v, err] = cfg.G("quickIndex");
  if (err) return std::string(hash);
  const bool* on = v.AsBool();
  if (on == nullptr) Panic("quickIndex must be a boolean");
  if (!*on) return std::string(hash);
  std::string key(TxHashPerfix);
  key.append(hash);
  return key;
}

}  // namespace quarnel::types
