/*
 * Checks the stored row format against fixed bytes and the type check of TypedRowMeta. Encoding is
 * compared with known hex values, and decoding is driven mostly by lengths at and beyond the edges
 * of the value. The last test feeds one row description a series of records and confirms that
 * refused ones leave its current record in place.
 */
#include "common/db/table/row.h"

#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <string>

#include "common.pb.h"
#include "testing/hex.h"
#include "types/config/errors.h"

namespace quarnel::table {
namespace {

using testhex::Unhex;

// Drops the error of Encode, so it suits only records that are known to encode.
std::string RowValue(std::string_view primary, const pb::Int64& n) {
  Row row{None, std::string(primary), std::make_shared<pb::Int64>(n), nullptr};
  return row.Encode().value;
}

TEST(RowTest, EncodingKnownAnswer) {
  ::types::Int64 n;
  n.set_data(5);  // 08 05
  // Eight length bytes holding 3, lowest byte first, then 61 62 63 for "abc", then the record's
  // two bytes: 13 in all.
  EXPECT_EQ(RowValue("abc", n), Unhex("0300000000000000616263"
                                      "0805"));
  // An empty record leaves the key alone.
  EXPECT_EQ(RowValue("abc", ::types::Int64()), Unhex("0300000000000000616263"));
}

TEST(RowTest, DecodeRow) {
  struct Case {
    const char* what;
    std::string value;
    Error want;
    std::string primary, data;
  };
  // The length is compared unsigned with the bytes after the first 8. With one byte left, ff
  // repeated eight times reads as 2^64-1 and is refused; with three left, length 4 fails and
  // length 3 passes with no data.
  const Case cases[] = {
      {"empty", "", config::ErrDecode, "", ""},
      {"8 bytes", Unhex("0000000000000000"), config::ErrDecode, "", ""},
      {"key shorter than its length", Unhex("0400000000000000616263"),
       config::ErrDecode, "", ""},
      {"negative length", Unhex("ffffffffffffffff61"), config::ErrDecode, "",
       ""},
      {"length near 2^63", Unhex("ffffffffffffff7f61"), config::ErrDecode, "",
       ""},
      {"length reaching exactly the end", Unhex("0300000000000000616263"),
       nullptr, "abc", ""},
      {"empty key, one data byte", Unhex("000000000000000008"), nullptr, "",
       Unhex("08")},
      {"key and data", Unhex("03000000000000006162630805"), nullptr, "abc",
       Unhex("0805")},
  };
  for (const Case& c : cases) {
    auto [parts, err] = DecodeRow(c.value);
    EXPECT_TRUE(err == c.want) << c.what << ": " << err.message();
    if (err) continue;
    // The parts are views into c.value, which outlives this loop pass.
    EXPECT_EQ(parts.primary, c.primary) << c.what;
    EXPECT_EQ(parts.data, c.data) << c.what;
  }
}

TEST(RowTest, EncodeOfNoRecordFails) {
  Row row{None, "abc", nullptr, nullptr};
  EXPECT_EQ(row.Encode().err.message(), "proto: Marshal called with nil");
}

// Records are told apart by descriptor and by being generated: another
// type, null, and a dynamic record of the same schema are all refused.
TEST(TypedRowMetaTest, SetPayloadChecksTheType) {
  // Get ignores its key and prints the current record's number, which makes the record held by the
  // base class visible to the test.
  class Int64Row : public TypedRowMeta<::types::Int64> {
   public:
    Result<std::string> Get(std::string_view) override {
      return {std::to_string(current().data()), nullptr};
    }
  };
  Int64Row meta;
  EXPECT_EQ(meta.Get("x").value, "0");  // starts with an empty record
  auto n = std::make_shared<::types::Int64>();
  n->set_data(9);
  ASSERT_FALSE(meta.SetPayload(n));
  EXPECT_EQ(meta.Get("x").value, "9");
  EXPECT_TRUE(meta.SetPayload(std::make_shared<::types::KeyValue>()) ==
              config::ErrTypeAsset);
  EXPECT_TRUE(meta.SetPayload(nullptr) == config::ErrTypeAsset);
  // Must outlive the messages made from it, so it is declared before `dynamic`.
  google::protobuf::DynamicMessageFactory factory;
  std::shared_ptr<const Message> dynamic(
      factory.GetPrototype(::types::Int64::descriptor())->New());
  EXPECT_TRUE(meta.SetPayload(dynamic) == config::ErrTypeAsset);
  // Still 9 after three refusals, because SetPayload replaces the current record only once its
  // checks have passed.
  EXPECT_EQ(meta.Get("x").value, "9");
  // CreateRow gives a fresh empty record of the type.
  Row row = meta.CreateRow();
  EXPECT_EQ(row.Ty, None);
  ASSERT_NE(row.Data, nullptr);
  EXPECT_EQ(row.Data->GetDescriptor(), ::types::Int64::descriptor());
}

}  // namespace
}  // namespace quarnel::table
