#include "account/internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "testing/hex.h"
#include "types/codec/codec.h"

namespace quarnel::account::internal {
namespace {

using testhex::Hex;
using testhex::Unhex;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

std::string Enc(const google::protobuf::Message& m) {
  auto [b, err] = codec::Encode(m);
  EXPECT_TRUE(err.ok()) << err.message();
  return b;
}

// Random accounts, amounts and texts over the lengths and values where
// varints and lengths change size.
class Gen {
 public:
  int64_t Amount() {
    static constexpr int64_t kEdges[] = {0,     1,     -1,   127,  128,
                                         16383, 16384, kMax, kMin, 100000000};
    if (rng_() % 2 == 0) return kEdges[rng_() % std::size(kEdges)];
    return static_cast<int64_t>(rng_()) >> (rng_() % 64);
  }
  std::string Text() {
    static constexpr size_t kLengths[] = {0, 1, 15, 34, 127, 128, 300};
    static constexpr std::string_view kPieces[] = {
        "a", "Z", "1", ":", "\xc3\xa9", "\xe4\xb8\xad"};
    const size_t n = kLengths[rng_() % std::size(kLengths)];
    std::string s;
    while (s.size() < n) s += kPieces[rng_() % std::size(kPieces)];
    return s;
  }
  pb::Account Account() {
    pb::Account a;
    a.set_currency(static_cast<int32_t>(Amount()));
    a.set_balance(Amount());
    a.set_frozen(Amount());
    a.set_addr(Text());
    // Fields this record does not know, as a stored value may hold them:
    // the encodings carry them after the known fields.
    if (rng_() % 4 == 0) {
      const std::string bytes = Enc(a) + Unhex("4801") + Unhex("7a03616263");
      EXPECT_TRUE(codec::Decode(bytes, &a).ok());
    }
    return a;
  }
  bool Coin() { return rng_() % 2 == 0; }

 private:
  std::mt19937_64 rng_{20261226};
};

// The receipt of one change built by ChangeLog. kept: as the ledger builds
// it for an account it holds with its encoding, which is handed in and
// replaced by the encoding of the changed account.
pb::Receipt Built(int64_t ty, const std::string_view* execaddr,
                  const pb::Account& before, const pb::Account& after,
                  bool kept = false) {
  pb::Receipt r;
  pb::Account acc = before;
  std::string bytes = Enc(before);
  ChangeLog log(&r, ty, execaddr, acc, kept ? &bytes : nullptr);
  // The account is changed in place between the halves, as the ledger does.
  acc.set_balance(after.balance());
  acc.set_frozen(after.frozen());
  log.Finish("key", acc, kept ? &bytes : nullptr);
  if (kept) {
    EXPECT_EQ(Hex(bytes), Hex(Enc(after)));
  }
  return r;
}

template <typename Record>
std::string PlainRecord(const pb::Account& before, const pb::Account& after) {
  Record rec;
  *rec.mutable_prev() = before;
  *rec.mutable_current() = after;
  return Enc(rec);
}

TEST(ChangeLogTest, SameBytesAsTheCodecWritesTheRecord) {
  Gen g;
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE(i);
    const pb::Account before = g.Account();
    pb::Account after = before;
    after.set_balance(g.Amount());
    if (g.Coin()) after.set_frozen(g.Amount());

    const bool kept = g.Coin();
    // The plain records share one layout.
    const pb::Receipt plain = Built(3, nullptr, before, after, kept);
    ASSERT_EQ(plain.kv_size(), 1);
    ASSERT_EQ(plain.logs_size(), 1);
    EXPECT_EQ(plain.kv(0).key(), "key");
    EXPECT_EQ(Hex(plain.kv(0).value()), Hex(Enc(after)));
    EXPECT_EQ(plain.logs(0).ty(), 3);
    const std::string log = Hex(plain.logs(0).log());
    EXPECT_EQ(log, Hex(PlainRecord<pb::ReceiptAccountTransfer>(before, after)));
    EXPECT_EQ(log, Hex(PlainRecord<pb::ReceiptAccountMint>(before, after)));
    EXPECT_EQ(log, Hex(PlainRecord<pb::ReceiptAccountBurn>(before, after)));

    const std::string execaddr = g.Text();
    const std::string_view view = execaddr;
    const pb::Receipt exec = Built(6, &view, before, after, kept);
    pb::ReceiptExecAccountTransfer rec;
    rec.set_execaddr(execaddr);
    *rec.mutable_prev() = before;
    *rec.mutable_current() = after;
    EXPECT_EQ(Hex(exec.kv(0).value()), Hex(Enc(after)));
    EXPECT_EQ(exec.logs(0).ty(), 6);
    EXPECT_EQ(Hex(exec.logs(0).log()), Hex(Enc(rec)));
  }
}

// Two accounts' changes in one receipt: writes and logs each in the order
// their changes were opened and finished.
TEST(ChangeLogTest, TwoChangesKeepTheirOrder) {
  pb::Account a;
  a.set_addr("alice");
  a.set_balance(1000);
  pb::Account b;
  b.set_addr("bob");
  pb::Receipt r;
  ChangeLog la(&r, 3, nullptr, a);
  a.set_balance(700);
  la.Finish("ka", a);
  ChangeLog lb(&r, 3, nullptr, b);
  b.set_balance(300);
  lb.Finish("kb", b);
  ASSERT_EQ(r.kv_size(), 2);
  EXPECT_EQ(r.kv(0).key(), "ka");
  EXPECT_EQ(Hex(r.kv(0).value()), "10bc052205616c696365");
  EXPECT_EQ(r.kv(1).key(), "kb");
  EXPECT_EQ(Hex(r.kv(1).value()), "10ac022203626f62");
  ASSERT_EQ(r.logs_size(), 2);
  EXPECT_EQ(Hex(r.logs(0).log()),
            "0a0a10e8072205616c696365120a10bc052205616c696365");
  EXPECT_EQ(Hex(r.logs(1).log()), "0a052203626f62120810ac022203626f62");
}

// An empty account is an empty record, still written as a field.
TEST(ChangeLogTest, EmptyAccounts) {
  const pb::Account empty;
  const pb::Receipt plain = Built(3, nullptr, empty, empty);
  EXPECT_EQ(plain.kv(0).value(), "");
  EXPECT_EQ(Hex(plain.logs(0).log()), "0a001200");
  const std::string_view none;
  for (const bool kept : {false, true}) {
    const pb::Receipt exec = Built(6, &none, empty, empty, kept);
    EXPECT_EQ(Hex(exec.logs(0).log()), "12001a00");
  }
}

}  // namespace
}  // namespace quarnel::account::internal
