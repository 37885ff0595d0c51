// Encoding, sizing, decoding and hashing a typical signed limit-order
// transaction through the project codec, beside the generated protobuf
// serialization of the same record. The codec takes the generated path for
// Transaction, so the pairs should be close; the exact path and a record
// with a oneof show what the slow path costs.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <string>

#include "codec_testdata.pb.h"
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

// A signed exchange transaction as the load client sends it: 33-byte
// compressed key, DER signature, random nonce, contract address.
const ::types::Transaction& SignedTx() {
  static const ::types::Transaction tx = [] {
    ::types::Transaction t;
    t.set_execer("exchange");
    t.set_payload(codec::Encode(LimitOrderAction()).value);
    auto* sig = t.mutable_signature();
    sig->set_ty(1);
    sig->set_pubkey("\x02" + Filled(32, 7));
    sig->set_signature("\x30\x44\x02\x20" + Filled(32, 11) + "\x02\x20" +
                       Filled(32, 13));
    t.set_fee(100000);
    t.set_nonce(4377280364810212737);
    t.set_to("1CbEVT9RnM5oZhWMj4fxUrJX94VtRotzvs");
    return t;
  }();
  return tx;
}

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
  const std::string bytes = codec::Encode(SignedTx()).value;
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
  const std::string bytes = codec::Encode(SignedTx()).value;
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
  const std::string bytes = codec::Encode(LimitOrderAction()).value;
  codectest::Action a;
  for (auto _ : state) {
    quarnel::Error err = codec::Decode(bytes, &a);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_DecodeOneofRecord);

}  // namespace
