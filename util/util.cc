#include "util/util.h"

#include <openssl/crypto.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/init.h"
#include "base/stop.h"
#include "common/hex.h"
#include "types/config/tables.h"
#include "types/config/time.h"
#include "types/exec_name.h"

namespace quarnel::util {
namespace {

// The signature type of secp256k1 keys.
constexpr int32_t kSecp256k1 = 1;

template <typename Get, typename Put>
size_t DelDup(size_t size, Get get, Put put) {
  // First the slot of every entry, keyed by views into the untouched list
  // (no key is copied); then the moves, which only ever write to a slot
  // already read, so no entry is overwritten before its turn.
  std::vector<size_t> to(size);
  size_t n = 0;
  {
    std::unordered_map<std::string_view, size_t> first;
    first.reserve(size);
    for (size_t i = 0; i < size; ++i) {
      auto [it, fresh] = first.try_emplace(get(i), n);
      to[i] = fresh ? n++ : it->second;
    }
  }
  for (size_t i = 0; i < size; ++i) {
    if (to[i] != i) put(to[i], i);
  }
  return n;
}

std::array<crypto::PrivKeyPtr, kTestKeyCount>& Keys() {
  static auto* keys = new std::array<crypto::PrivKeyPtr, kTestKeyCount>();
  return *keys;
}

void InitUtil() {
  auto& settings = TestKeySettings();
  auto& keys = Keys();
  for (size_t i = 0; i < kTestKeyCount; ++i) {
    if (settings[i]) keys[i] = HexToPrivkey(*settings[i]);
  }
  ULog();
  // Nonces draw from the shared generator; seed it once more now that every
  // earlier component has started.
  config::SeedRandom(config::NowUnixNano());
}

}  // namespace

QUARNEL_INIT_STEP(kInitRankUtil, InitUtil);

std::span<pb::KeyValue> DelDupKey(std::span<pb::KeyValue> kvs) {
  const size_t n = DelDup(
      kvs.size(), [&](size_t i) -> std::string_view { return kvs[i].key(); },
      [&](size_t to, size_t from) { kvs[to] = kvs[from]; });
  return kvs.first(n);
}

size_t DelDupKey(google::protobuf::RepeatedPtrField<pb::KeyValue>* kvs) {
  return DelDup(
      static_cast<size_t>(kvs->size()),
      [&](size_t i) -> std::string_view {
        return kvs->Get(static_cast<int>(i)).key();
      },
      [&](size_t to, size_t from) {
        kvs->Mutable(static_cast<int>(to))
            ->CopyFrom(kvs->Get(static_cast<int>(from)));
      });
}

crypto::PrivKeyPtr HexToPrivkey(std::string_view key) {
  auto [scheme, err] = crypto::New(types::GetSignName("", kSecp256k1));
  if (err) Panic(err.message());
  auto [bytes, herr] = common::FromHex(key);
  // The hex reader's error quotes the offending character, which is part of
  // the key; say only what is wrong.
  if (herr) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    Panic("HexToPrivkey: private key is not hex");
  }
  auto [priv, perr] = scheme->PrivKeyFromBytes(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (perr) Panic(perr.message());
  return priv;
}

std::array<std::optional<std::string>, kTestKeyCount>& TestKeySettings() {
  static auto* settings =
      new std::array<std::optional<std::string>, kTestKeyCount>();
  return *settings;
}

const std::array<crypto::PrivKeyPtr, kTestKeyCount>& TestPrivkeys() {
  return Keys();
}

const log::Logger& ULog() {
  static const auto* logger = new log::Logger(log::New("module", "util"));
  return *logger;
}

}  // namespace quarnel::util
