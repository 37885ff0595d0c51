// The per-order cost of the load client's road, completing and signing an
// exchange limit order (configuration built once), beside one bare
// libsecp256k1 signature with the same key over a message of the same size;
// and the block signature check of 10000 signed transactions on one worker
// and on every logical processor.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <secp256k1.h>

#include <cstdlib>
#include <string>

#include "common/crypto/crypto.h"
#include "testing/must.h"
#include "types/block.h"
#include "types/config/cfgstring.h"
#include "types/config/config.h"
#include "types/tx.h"

namespace quarnel::bench {
namespace {

const unsigned char kKey[32] = {0xa3, 0x3b, 0xaa, 0xd9, 0xf6, 0x58, 0xc3, 0x96,
                                0x90, 0x15, 0x80, 0x23, 0xef, 0x9f, 0xa4, 0x00,
                                0xfb, 0x2a, 0xfe, 0xb9, 0xd4, 0x83, 0x99, 0xa4,
                                0x6d, 0x49, 0x37, 0xa8, 0x65, 0x0a, 0xd6, 0x33};

std::string KeyBytes() {
  return std::string(reinterpret_cast<const char*>(kKey), sizeof kKey);
}

// The exchange action of a sell order: ty 201, then the limit order of
// "zebo" on "coins" against "MOLT" on "token", price and amount 100000000,
// op 2.
std::string OrderPayload() {
  static const unsigned char b[] = {
      0x30, 0xc9, 0x01, 0x0a, 0x2a, 0x0a, 0x0d, 0x0a, 0x05, 'c',  'o',  'i',
      'n',  's',  0x12, 0x04, 'z',  'e',  'b',  'o',  0x12, 0x0d, 0x0a, 0x05,
      't',  'o',  'k',  'e',  'n',  0x12, 0x04, 'M',  'O',  'L',  'T',  0x18,
      0x80, 0xc2, 0xd7, 0x2f, 0x20, 0x80, 0xc2, 0xd7, 0x2f, 0x28, 0x02};
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

config::QuarnelConfigPtr Config() {
  static config::QuarnelConfigPtr cfg = [] {
    config::QuarnelConfigPtr c = config::NewQuarnelConfig(config::cfgstring);
    c->SetTitleOnlyForTest("quarnel");
    return c;
  }();
  return cfg;
}

crypto::PrivKeyPtr Key() {
  return Must(Must(crypto::New("secp256k1"))->PrivKeyFromBytes(KeyBytes()));
}

void BM_FormatAndSignOrder(benchmark::State& state) {
  const config::QuarnelConfig& cfg = *Config();
  crypto::PrivKeyPtr key = Key();
  const std::string payload = OrderPayload();
  for (auto _ : state) {
    pb::Transaction tx;
    tx.set_payload(payload);
    if (types::FormatTx(cfg, "exchange", &tx).err) std::abort();
    if (types::Sign(&tx, 1, *key)) std::abort();
    benchmark::DoNotOptimize(tx);
  }
}
BENCHMARK(BM_FormatAndSignOrder);

// The load client makes the key from its hex setting for every order.
void BM_FormatAndSignOrderFreshKey(benchmark::State& state) {
  const config::QuarnelConfig& cfg = *Config();
  auto scheme = Must(crypto::New("secp256k1"));
  const std::string payload = OrderPayload();
  for (auto _ : state) {
    crypto::PrivKeyPtr key = Must(scheme->PrivKeyFromBytes(KeyBytes()));
    pb::Transaction tx;
    tx.set_payload(payload);
    if (types::FormatTx(cfg, "exchange", &tx).err) std::abort();
    if (types::Sign(&tx, 1, *key)) std::abort();
    benchmark::DoNotOptimize(tx);
  }
}
BENCHMARK(BM_FormatAndSignOrderFreshKey);

// What signing would cost if the public key were derived for every
// signature.
void BM_SchemeSignWithPubKey(benchmark::State& state) {
  crypto::PrivKeyPtr key = Key();
  pb::Transaction tx;
  tx.set_payload(OrderPayload());
  if (types::FormatTx(*Config(), "exchange", &tx).err) std::abort();
  const std::string msg = types::SignData(tx);
  for (auto _ : state) {
    benchmark::DoNotOptimize(key->PubKey()->Bytes());
    benchmark::DoNotOptimize(key->Sign(msg)->Bytes());
  }
}
BENCHMARK(BM_SchemeSignWithPubKey);

secp256k1_context* BareContext() {
  static secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    unsigned char seed[32] = {7};
    if (!secp256k1_context_randomize(c, seed)) std::abort();
    return c;
  }();
  return ctx;
}

void BM_BareSign(benchmark::State& state) {
  // The bytes an order's signature covers.
  pb::Transaction tx;
  tx.set_payload(OrderPayload());
  if (types::FormatTx(*Config(), "exchange", &tx).err) std::abort();
  const std::string msg = types::SignData(tx);
  secp256k1_context* ctx = BareContext();
  for (auto _ : state) {
    unsigned char h[32];
    SHA256(reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), h);
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ecdsa_sign(ctx, &sig, h, kKey, nullptr, nullptr)) {
      std::abort();
    }
    unsigned char der[72];
    size_t len = sizeof der;
    secp256k1_ecdsa_signature_serialize_der(ctx, der, &len, &sig);
    std::string out(reinterpret_cast<char*>(der), len);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BareSign);

const pb::Block& SignedBlock() {
  static const pb::Block* block = [] {
    auto* b = new pb::Block();
    crypto::PrivKeyPtr key = Key();
    for (int i = 0; i < 10000; ++i) {
      pb::Transaction* tx = b->add_txs();
      tx->set_payload(OrderPayload());
      if (types::FormatTx(*Config(), "exchange", tx).err) std::abort();
      if (types::Sign(tx, 1, *key)) std::abort();
    }
    return b;
  }();
  return *block;
}

// Argument: the number of workers, 0 for every logical processor.
void BM_BlockCheckSign(benchmark::State& state) {
  const pb::Block& b = SignedBlock();
  const int n =
      state.range(0) == 0 ? types::NumCPU() : static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (!types::checkAll(b.txs(), n)) std::abort();
  }
  state.counters["workers"] = n;
  state.counters["tx/s"] =
      benchmark::Counter(static_cast<double>(b.txs_size()),
                         benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BlockCheckSign)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same block with its first transaction's signature broken: the check
// ends after the checks already running, not after all 10000.
void BM_BlockCheckSignFirstBad(benchmark::State& state) {
  static const pb::Block* bad = [] {
    auto* b = new pb::Block(SignedBlock());
    b->mutable_txs(0)->mutable_signature()->set_signature("bad");
    return b;
  }();
  const int n =
      state.range(0) == 0 ? types::NumCPU() : static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (types::checkAll(bad->txs(), n)) std::abort();
  }
  state.counters["workers"] = n;
}
BENCHMARK(BM_BlockCheckSignFirstBad)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace quarnel::bench
