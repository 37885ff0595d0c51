// Signing and verifying through the scheme interface beside the bare
// library calls on the same key and message, and executor addresses with
// and without their cache.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <secp256k1.h>

#include <string>

#include "common/address/address.h"
#include "common/crypto/crypto.h"
#include "testing/must.h"

namespace {

using quarnel::crypto::New;

// Both sides of each pair use this one key. It has to be a valid secp256k1 secret (non-zero and
// below the group order), or the bare signing call returns 0 and BM_SignBare aborts.
const unsigned char kKey[32] = {0xa3, 0x3b, 0xaa, 0xd9, 0xf6, 0x58, 0xc3, 0x96,
                                0x90, 0x15, 0x80, 0x23, 0xef, 0x9f, 0xa4, 0x00,
                                0xfb, 0x2a, 0xfe, 0xb9, 0xd4, 0x83, 0x99, 0xa4,
                                0x6d, 0x49, 0x37, 0xa8, 0x65, 0x0a, 0xd6, 0x33};

// About the size of an encoded limit-order transaction.
const std::string kMsg(180, 'm');

std::string KeyBytes() {
  // The explicit length matters because the key holds a zero byte at index 15: built as a C
  // string, it would end after 15 bytes.
  return std::string(reinterpret_cast<const char*>(kKey), 32);
}

secp256k1_context* BareContext() {
  // Built on the first call, then shared by the bare signing and verifying loops and never
  // destroyed. Callers fetch it before their loops, so creation and blinding stay out of the
  // timings.
  static secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    // The seed blinds the context's signing arithmetic; it does not change the signatures
    // produced.
    unsigned char seed[32] = {1};
    if (!secp256k1_context_randomize(c, seed)) abort();
    return c;
  }();
  return ctx;
}

void BM_SignScheme(benchmark::State& state) {
  auto scheme = Must(New("secp256k1"));
  auto key = Must(scheme->PrivKeyFromBytes(KeyBytes()));
  for (auto _ : state) benchmark::DoNotOptimize(key->Sign(kMsg));
}
BENCHMARK(BM_SignScheme);

void BM_SignBare(benchmark::State& state) {
  secp256k1_context* ctx = BareContext();
  for (auto _ : state) {
    unsigned char h[32];
    // The library signs a 32-byte digest, not a message, so the hash is part of the timed work.
    SHA256(reinterpret_cast<const unsigned char*>(kMsg.data()), kMsg.size(), h);
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ecdsa_sign(ctx, &sig, h, kKey, nullptr, nullptr)) abort();
    // Largest DER form: a 2-byte header and two integers of up to 2 + 33 bytes each, 2 + 2 * 35 =
    // 72.
    unsigned char der[72];
    // Capacity going in, written length coming out, so it must be set again for each signature.
    size_t len = sizeof der;
    secp256k1_ecdsa_signature_serialize_der(ctx, der, &len, &sig);
    std::string out(reinterpret_cast<char*>(der), len);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SignBare);

void BM_VerifyScheme(benchmark::State& state) {
  auto scheme = Must(New("secp256k1"));
  auto key = Must(scheme->PrivKeyFromBytes(KeyBytes()));
  // Key and signature are rebuilt from their serialized bytes before timing starts, leaving only
  // VerifyBytes in the loop.
  auto pub = Must(scheme->PubKeyFromBytes(key->PubKey()->Bytes()));
  auto sig = Must(scheme->SignatureFromBytes(key->Sign(kMsg)->Bytes()));
  for (auto _ : state) {
    if (!pub->VerifyBytes(kMsg, *sig)) abort();
  }
}
BENCHMARK(BM_VerifyScheme);

void BM_VerifyBare(benchmark::State& state) {
  auto scheme = Must(New("secp256k1"));
  auto key = Must(scheme->PrivKeyFromBytes(KeyBytes()));
  const std::string pubb = key->PubKey()->Bytes();
  const std::string der = key->Sign(kMsg)->Bytes();
  secp256k1_context* ctx = BareContext();
  for (auto _ : state) {
    unsigned char h[32];
    SHA256(reinterpret_cast<const unsigned char*>(kMsg.data()), kMsg.size(), h);
    secp256k1_pubkey pub;
    secp256k1_ecdsa_signature sig;
    // Parsing sits inside the loop, so each bare verification starts from serialized bytes.
    if (!secp256k1_ec_pubkey_parse(
            ctx, &pub, reinterpret_cast<const unsigned char*>(pubb.data()),
            pubb.size()) ||
        !secp256k1_ecdsa_signature_parse_der(
            ctx, &sig, reinterpret_cast<const unsigned char*>(der.data()),
            der.size())) {
      abort();
    }
    // Verification accepts only the lower-S form, so a high S would fail without this step. The
    // result only tells whether S changed, hence it is not checked.
    secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
    if (!secp256k1_ecdsa_verify(ctx, &sig, h, &pub)) abort();
  }
}
BENCHMARK(BM_VerifyBare);

void BM_ExecAddressCached(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quarnel::address::ExecAddress("exchange"));
  }
}
BENCHMARK(BM_ExecAddressCached);

void BM_ExecAddressUncached(benchmark::State& state) {
  for (auto _ : state) {
    // The timing includes turning the address into text.
    benchmark::DoNotOptimize(
        quarnel::address::GetExecAddress("exchange").String());
  }
}
BENCHMARK(BM_ExecAddressUncached);

void BM_CheckAddressCached(benchmark::State& state) {
  const std::string a = quarnel::address::ExecAddress("exchange");
  for (auto _ : state) {
    benchmark::DoNotOptimize(quarnel::address::CheckAddress(a));
  }
}
BENCHMARK(BM_CheckAddressCached);

// A text far longer than any address is refused by its length alone: the
// cost must not grow with the text (compare with BM_CheckAddressCached).
void BM_CheckAddressLongText(benchmark::State& state) {
  // Allocated before the loop, so filling the text is not timed.
  const std::string text(static_cast<size_t>(state.range(0)), '1');
  for (auto _ : state) {
    benchmark::DoNotOptimize(quarnel::address::CheckAddress(text));
  }
}
// 1000 against 10 << 20 = 10485760 characters: a check that scanned the text would take roughly
// 10000 times longer on the second.
BENCHMARK(BM_CheckAddressLongText)->Arg(1000)->Arg(10 << 20);

}  // namespace
