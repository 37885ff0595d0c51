/*
 * Compares the exact text PBToJSON returns for small records, covering defaults, quoted amounts,
 * bytes as hex, empty bytes as null and nested records.
 */
#include "types/pbjson.h"

#include <gtest/gtest.h>

#include "executor_testdata.pb.h"
#include "transaction.pb.h"

namespace quarnel::types {
namespace {

TEST(PBToJSONTest, EveryFieldWritten) {
  exectest::Deposit d;
  auto [json, err] = PBToJSON(&d);
  ASSERT_FALSE(err);
  EXPECT_EQ(json, R"({"amount":"0","to":""})");
  d.set_amount(-3);
  d.set_to("x");
  EXPECT_EQ(PBToJSON(&d).value, R"({"amount":"-3","to":"x"})");
}

TEST(PBToJSONTest, BytesAsHexAndEmptyBytesAsNull) {
  ::types::ReceiptLog log;
  log.set_ty(3);
  log.set_log(std::string("\x01\xab", 2));
  EXPECT_EQ(PBToJSON(&log).value, R"({"ty":3,"log":"0x01ab"})");
  log.clear_log();
  EXPECT_EQ(PBToJSON(&log).value, R"({"ty":3,"log":null})");
}

TEST(PBToJSONTest, OneofAndNestedRecords) {
  exectest::TestAction a;
  a.mutable_note()->set_text("n");
  a.set_ty(3);
  EXPECT_EQ(PBToJSON(&a).value, R"({"note":{"text":"n"},"ty":3})");
  // An unset note leaves no key at all, not even a null, although the default of ty is still
  // written.
  exectest::TestAction empty;
  EXPECT_EQ(PBToJSON(&empty).value, R"({"ty":0})");
}

}  // namespace
}  // namespace quarnel::types
