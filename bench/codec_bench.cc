// Encoding, sizing, decoding and hashing a typical signed limit-order
// transaction through the project codec, beside the generated protobuf
// serialization of the same record. The codec takes the generated path for
// Transaction, so the pairs should be close. The exchange's action record
// has a oneof numbered below a plain field, so generated code alone cannot
// write it (nor read it where a member comes twice): the codec plans it.
// A block of 100 transactions shows the cost at size. The reference path
// (reflection over every field) is what the tests hold the other paths to;
// it decodes only input that the generated parser cannot read as this
// system does, and encodes only records with maps.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <string>

#include "blockchain.pb.h"
#include "codec_testdata.pb.h"
#include "exchange.pb.h"
#include "plugin/dapp/exchange/types/exchange.h"
#include "testing/must.h"
#include "transaction.pb.h"
#include "types/codec/codec.h"
#include "types/codec/codec_plan.h"

namespace {

namespace codec = quarnel::codec;

std::string Filled(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

codectest::Action LimitOrderAction() {
  codectest::Action a;
  a.set_ty(201);
  auto* lo = a.mutable_limitorder();
  lo->mutable_leftasset()->set_execer("coins");
  lo->mutable_leftasset()->set_symbol("zebo");
  lo->mutable_rightasset()->set_execer("token");
  lo->mutable_rightasset()->set_symbol("MOLT");
  lo->set_price(100000000);
  lo->set_amount(100000000);
  lo->set_op(2);
  return a;
}

// The exchange's own action record, as the load client builds it.
const ::types::ExchangeAction& ExchangeLimitOrder() {
  static const ::types::ExchangeAction action = [] {
    ::types::ExchangeAction a;
    a.set_ty(quarnel::exchange::TyLimitOrderAction);
    auto* lo = a.mutable_limitorder();
    lo->mutable_leftasset()->set_execer("coins");
    lo->mutable_leftasset()->set_symbol("zebo");
    lo->mutable_rightasset()->set_execer("token");
    lo->mutable_rightasset()->set_symbol("MOLT");
    lo->set_price(100000000);
    lo->set_amount(100000000);
    lo->set_op(2);
    return a;
  }();
  return action;
}

// A signed exchange transaction as the load client sends it: 33-byte
// compressed key, DER signature, random nonce, contract address.
::types::Transaction MakeSignedTx(unsigned seed, int64_t nonce) {
  ::types::Transaction t;
  t.set_execer("exchange");
  t.set_payload(Must(codec::Encode(ExchangeLimitOrder())));
  auto* sig = t.mutable_signature();
  sig->set_ty(1);
  sig->set_pubkey("\x02" + Filled(32, seed + 7));
  sig->set_signature("\x30\x44\x02\x20" + Filled(32, seed + 11) + "\x02\x20" +
                     Filled(32, seed + 13));
  t.set_fee(100000);
  t.set_nonce(nonce);
  t.set_to("1CbEVT9RnM5oZhWMj4fxUrJX94VtRotzvs");
  return t;
}

const ::types::Transaction& SignedTx() {
  static const ::types::Transaction tx = MakeSignedTx(0, 4377280364810212737);
  return tx;
}

// A block of 100 such transactions, each with its own key and nonce.
const ::types::Block& BlockOf100() {
  static const ::types::Block block = [] {
    ::types::Block b;
    b.set_version(1);
    b.set_parenthash(Filled(32, 1));
    b.set_txhash(Filled(32, 2));
    b.set_statehash(Filled(32, 3));
    b.set_height(120000);
    b.set_blocktime(1700000000);
    for (int i = 0; i < 100; ++i) {
      *b.add_txs() = MakeSignedTx(100 + 3 * i, 4377280364810212737 + i);
    }
    return b;
  }();
  return block;
}

// Encode, decode and the reference path of one record, beside generated
// code, as six benchmarks named BM_<Name><Step><Path>.
template <typename R>
void EncodeCodec(benchmark::State& state, const R& r) {
  for (auto _ : state) {
    auto e = codec::Encode(r);
    benchmark::DoNotOptimize(e);
  }
  state.SetLabel(std::to_string(codec::Size(r)) + " bytes");
}

template <typename R>
void EncodeGenerated(benchmark::State& state, const R& r) {
  for (auto _ : state) {
    std::string s = r.SerializeAsString();
    benchmark::DoNotOptimize(s);
  }
}

template <typename R>
void EncodeReference(benchmark::State& state, const R& r) {
  for (auto _ : state) {
    auto e = codec::internal::EncodeSlow(r);
    benchmark::DoNotOptimize(e);
  }
}

template <typename R>
void DecodeCodec(benchmark::State& state, const R& r) {
  const std::string bytes = codec::Encode(r).value;
  R m;
  for (auto _ : state) {
    quarnel::Error err = codec::Decode(bytes, &m);
    benchmark::DoNotOptimize(err);
  }
}

template <typename R>
void DecodeGenerated(benchmark::State& state, const R& r) {
  const std::string bytes = r.SerializeAsString();
  R m;
  for (auto _ : state) {
    bool ok = m.ParseFromString(bytes);
    benchmark::DoNotOptimize(ok);
  }
}

template <typename R>
void DecodeReference(benchmark::State& state, const R& r) {
  const std::string bytes = codec::Encode(r).value;
  R m;
  for (auto _ : state) {
    quarnel::Error err = codec::internal::DecodeSlow(bytes, &m);
    benchmark::DoNotOptimize(err);
  }
}

#define QUARNEL_CODEC_BENCH(Name, record)                                      \
  void BM_##Name##EncodeCodec(benchmark::State& s) { EncodeCodec(s, record); } \
  void BM_##Name##EncodeGenerated(benchmark::State& s) {                       \
    EncodeGenerated(s, record);                                                \
  }                                                                            \
  void BM_##Name##EncodeReference(benchmark::State& s) {                       \
    EncodeReference(s, record);                                                \
  }                                                                            \
  void BM_##Name##DecodeCodec(benchmark::State& s) { DecodeCodec(s, record); } \
  void BM_##Name##DecodeGenerated(benchmark::State& s) {                       \
    DecodeGenerated(s, record);                                                \
  }                                                                            \
  void BM_##Name##DecodeReference(benchmark::State& s) {                       \
    DecodeReference(s, record);                                                \
  }                                                                            \
  BENCHMARK(BM_##Name##EncodeCodec);                                           \
  BENCHMARK(BM_##Name##EncodeGenerated);                                       \
  BENCHMARK(BM_##Name##EncodeReference);                                       \
  BENCHMARK(BM_##Name##DecodeCodec);                                           \
  BENCHMARK(BM_##Name##DecodeGenerated);                                       \
  BENCHMARK(BM_##Name##DecodeReference)

QUARNEL_CODEC_BENCH(ExchangeAction, ExchangeLimitOrder());
QUARNEL_CODEC_BENCH(Block, BlockOf100());

void BM_EncodeCodec(benchmark::State& state) {
  const auto& tx = SignedTx();
  for (auto _ : state) {
    auto r = codec::Encode(tx);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(std::to_string(codec::Size(tx)) + " bytes");
}
BENCHMARK(BM_EncodeCodec);

void BM_EncodeGenerated(benchmark::State& state) {
  const auto& tx = SignedTx();
  for (auto _ : state) {
    std::string s = tx.SerializeAsString();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_EncodeGenerated);

void BM_EncodeExact(benchmark::State& state) {
  const auto& tx = SignedTx();
  for (auto _ : state) {
    auto r = codec::internal::EncodeSlow(tx);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EncodeExact);

void BM_SizeCodec(benchmark::State& state) {
  const auto& tx = SignedTx();
  for (auto _ : state) benchmark::DoNotOptimize(codec::Size(tx));
}
BENCHMARK(BM_SizeCodec);

void BM_SizeGenerated(benchmark::State& state) {
  const auto& tx = SignedTx();
  for (auto _ : state) benchmark::DoNotOptimize(tx.ByteSizeLong());
}
BENCHMARK(BM_SizeGenerated);

void BM_DecodeCodec(benchmark::State& state) {
  const std::string bytes = Must(codec::Encode(SignedTx()));
  ::types::Transaction tx;
  for (auto _ : state) {
    quarnel::Error err = codec::Decode(bytes, &tx);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_DecodeCodec);

void BM_DecodeGenerated(benchmark::State& state) {
  const std::string bytes = SignedTx().SerializeAsString();
  ::types::Transaction tx;
  for (auto _ : state) {
    bool ok = tx.ParseFromString(bytes);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_DecodeGenerated);

void BM_DecodeExact(benchmark::State& state) {
  const std::string bytes = Must(codec::Encode(SignedTx()));
  ::types::Transaction tx;
  for (auto _ : state) {
    quarnel::Error err = codec::internal::DecodeSlow(bytes, &tx);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_DecodeExact);

void BM_HashCodec(benchmark::State& state) {
  const auto& tx = SignedTx();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    auto r = codec::Encode(tx);
    SHA256(reinterpret_cast<const unsigned char*>(r.value.data()),
           r.value.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_HashCodec);

void BM_HashGenerated(benchmark::State& state) {
  const auto& tx = SignedTx();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    std::string s = tx.SerializeAsString();
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_HashGenerated);

// A record with a oneof numbered below a plain field always takes the exact
// path.
void BM_EncodeOneofRecord(benchmark::State& state) {
  const codectest::Action a = LimitOrderAction();
  for (auto _ : state) {
    auto r = codec::Encode(a);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EncodeOneofRecord);

void BM_DecodeOneofRecord(benchmark::State& state) {
  const std::string bytes = Must(codec::Encode(LimitOrderAction()));
  codectest::Action a;
  for (auto _ : state) {
    quarnel::Error err = codec::Decode(bytes, &a);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_DecodeOneofRecord);

}  // namespace
