#include "util/util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/stop.h"
#include "db.pb.h"

namespace quarnel::util {
namespace {

pb::KeyValue KV(std::string k, std::string v) {
  pb::KeyValue kv;
  kv.set_key(std::move(k));
  kv.set_value(std::move(v));
  return kv;
}

std::vector<std::pair<std::string, std::string>> Pairs(
    std::span<const pb::KeyValue> kvs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& kv : kvs) out.emplace_back(kv.key(), kv.value());
  return out;
}

using P = std::vector<std::pair<std::string, std::string>>;

TEST(DelDupKey, FirstPositionLastWrite) {
  std::vector<pb::KeyValue> kvs = {KV("a", "1"), KV("b", "2"), KV("a", "3"),
                                   KV("c", "4"), KV("b", "5")};
  std::span<pb::KeyValue> out = DelDupKey(kvs);
  EXPECT_EQ(Pairs(out), (P{{"a", "3"}, {"b", "5"}, {"c", "4"}}));
  EXPECT_EQ(out.data(), kvs.data());  // the same list
  // Behind the first three, the list is as it was.
  EXPECT_EQ(Pairs(std::span(kvs).subspan(3)), (P{{"c", "4"}, {"b", "5"}}));
}

TEST(DelDupKey, EdgeCases) {
  std::vector<pb::KeyValue> none;
  EXPECT_TRUE(DelDupKey(none).empty());

  // An absent key and an empty key are one key; a deletion (no value) is a
  // write like any other.
  std::vector<pb::KeyValue> kvs = {KV("", "1"), KV("x", "2"), KV("", ""),
                                   KV("x", "")};
  kvs[0].clear_key();
  EXPECT_EQ(Pairs(DelDupKey(kvs)), (P{{"", ""}, {"x", ""}}));

  std::vector<pb::KeyValue> distinct = {KV("b", "1"), KV("a", "2")};
  EXPECT_EQ(Pairs(DelDupKey(distinct)), (P{{"b", "1"}, {"a", "2"}}));

  // Keys are bytes: a key with a NUL is not its prefix.
  std::vector<pb::KeyValue> bytes = {KV(std::string("k\0", 2), "1"),
                                     KV("k", "2")};
  EXPECT_EQ(DelDupKey(bytes).size(), 2u);
}

TEST(DelDupKey, RecordList) {
  pb::LocalDBSet set;
  for (auto kv : {KV("a", "1"), KV("b", "2"), KV("a", "3")}) {
    *set.add_kv() = kv;
  }
  EXPECT_EQ(DelDupKey(set.mutable_kv()), 2u);
  EXPECT_EQ(set.kv(0).value(), "3");
  EXPECT_EQ(set.kv(1).key(), "b");
  EXPECT_EQ(set.kv_size(), 3);
}

std::string StopOf(std::string_view key) {
  try {
    HexToPrivkey(key);
  } catch (const Stop& s) {
    return s.message();
  }
  return "<no stop>";
}

TEST(HexToPrivkey, Forms) {
  const std::string hex =
      "d8ffafb67995c515c5aefc69e6d7a49d59bc9da8b720f320e673c20a47bc07ff";
  crypto::PrivKeyPtr a = HexToPrivkey(hex);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Scheme(), "secp256k1");
  EXPECT_TRUE(HexToPrivkey("0x" + hex)->Equals(*a));
  EXPECT_TRUE(HexToPrivkey("0X" + hex)->Equals(*a));
  // An odd number of digits reads with a leading 0.
  crypto::PrivKeyPtr odd = HexToPrivkey(std::string(62, '0') + "5");
  EXPECT_EQ(odd->Bytes(), std::string(31, '\0') + "\x05");
}

TEST(HexToPrivkey, StopsWithoutShowingTheKey) {
  // A secret with one bad character in the middle.
  const std::string bad =
      "d8ffafb67995c515c5aefc69e6d7a49dZ9bc9da8b720f320e673c20a47bc07ff";
  const std::string msg = StopOf(bad);
  EXPECT_EQ(msg, "HexToPrivkey: private key is not hex");
  EXPECT_EQ(msg.find('Z'), std::string::npos);
  EXPECT_EQ(msg.find("d8ff"), std::string::npos);
  EXPECT_EQ(StopOf("0xzz"), "HexToPrivkey: private key is not hex");
  // Hex of the wrong length: the scheme's refusal.
  EXPECT_EQ(StopOf("abcd"), "invalid priv key byte");
  EXPECT_EQ(StopOf(""), "invalid priv key byte");
}

TEST(TestKeys, AbsentSettingsMakeNoKeys) {
  for (const auto& s : TestKeySettings()) EXPECT_FALSE(s.has_value());
  for (const auto& k : TestPrivkeys()) EXPECT_EQ(k, nullptr);
}

}  // namespace
}  // namespace quarnel::util
