// Transactions and blocks from outside bytes: every reading operation must
// answer without stopping or crashing, and the hash must not depend on the
// parts it leaves out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/init.h"
#include "blockchain.pb.h"
#include "transaction.pb.h"
#include "types/block.h"
#include "types/codec/codec.h"
#include "types/config/cfgstring.h"
#include "types/tx.h"

namespace {

namespace t = quarnel::types;
namespace codec = quarnel::codec;
namespace config = quarnel::config;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "tx fuzz: %s\n", what);
    std::abort();
  }
}

const config::QuarnelConfig& Cfg() {
  static config::QuarnelConfigPtr cfg =
      config::NewQuarnelConfig(config::cfgstring);
  return *cfg;
}

void Transaction(std::string_view data) {
  ::types::Transaction tx;
  // A record that fails to decode may still be half read; use what is there.
  (void)codec::Decode(data, &tx);
  const std::string h = t::Hash(tx);
  Require(h.size() == 32, "hash size");
  ::types::Transaction bare = tx;
  bare.clear_signature();
  bare.clear_header();
  codec::DiscardUnknown(&bare);
  Require(t::Hash(bare) == h, "hash covers signature, header or unknowns");
  Require(t::HashSign(tx).size() == 32, "sign hash size");
  (void)t::CheckSign(tx);
  (void)t::From(tx);
  (void)t::GetTxFee(tx);
  (void)t::GetRealFee(tx, 100000);
  (void)t::Check(tx, Cfg(), 0, 100000, 1000000000);
  (void)t::IsExpire(tx, Cfg(), 10, 10);
  (void)t::JSON(tx);
  auto [group, err] = t::GetTxGroup(tx);
  if (group) {
    (void)t::CheckSign(*group);
    (void)t::Check(*group, Cfg(), 0, 100000, 1000000000);
    t::RebuiltGroup(&*group);
  }
}

void Block(std::string_view data) {
  ::types::BlockDetail detail;
  (void)codec::Decode(data, &detail);
  (void)t::Hash(detail.block(), Cfg());
  (void)t::GetHeader(detail.block(), Cfg());
  // Malformed groups must neither loop nor read past the block.
  (void)t::FilterParaTxsByTitle(detail, Cfg(), "user.p.game.");
  (void)t::checkAll(detail.block().txs(), 2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarnel::RunInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    Block(in);
  } else {
    Transaction(in);
  }
  return 0;
}
