/*
 * Checks how a receipt is decoded into typed, named log results, printed as JSON and written to
 * the logger. Receipt() builds the input from number and byte pairs, and the tests pass it to
 * DecodeReceiptLog or OutputReceiptDetails. They separate two kinds of bad input: an unknown
 * receipt or log number fails the whole call, while a known log number with undecodable bytes
 * still yields an entry.
 */
#include "util/receipt.h"

#include <gtest/gtest.h>

#include <string>

#include "account.pb.h"
#include "types/codec/codec.h"
#include "types/config/config_test_util.h"
#include "types/config/errors.h"

namespace quarnel::util {
namespace {

// Each pair is a log's type number and its raw bytes. The bytes are stored unchecked and in order,
// so a test can plant a broken encoding and find its result at the same index.
pb::ReceiptData Receipt(int32_t ty,
                        std::vector<std::pair<int32_t, std::string>> logs) {
  pb::ReceiptData r;
  r.set_ty(ty);
  for (auto& [lty, bytes] : logs) {
    pb::ReceiptLog* l = r.add_logs();
    l->set_ty(lty);
    l->set_log(bytes);
  }
  return r;
}

std::string TransferBytes() {
  pb::ReceiptAccountTransfer t;
  t.mutable_prev()->set_balance(10);
  t.mutable_current()->set_balance(7);
  return codec::Encode(t).value;
}

TEST(DecodeReceiptLog, ReceiptTypes) {
  // 3 and -1 lie just outside the accepted range of 0 to 2.
  EXPECT_EQ(DecodeReceiptLog(Receipt(3, {}), "").err, config::ErrLogType);
  EXPECT_EQ(DecodeReceiptLog(Receipt(-1, {}), "").err, config::ErrLogType);
  // Indexed by receipt type, so the order matters: type 2 must read "ExecOk".
  const char* names[] = {"ExecErr", "ExecPack", "ExecOk"};
  for (int32_t ty = 0; ty < 3; ++ty) {
    auto [r, err] = DecodeReceiptLog(Receipt(ty, {}), "coins");
    ASSERT_TRUE(err.ok());
    EXPECT_EQ(r.Ty, ty);
    EXPECT_EQ(r.TyName, names[ty]);
    EXPECT_TRUE(r.Logs.empty());
  }
}

TEST(DecodeReceiptLog, Logs) {
  const std::string transfer = TransferBytes();
  auto [r, err] = DecodeReceiptLog(
      Receipt(2, {{3, transfer}, {3, ""}, {3, "\x0a\x05"}, {1, "a<b"}}), "");
  ASSERT_TRUE(err.ok());
  ASSERT_EQ(r.Logs.size(), 4u);

  const ReceiptLogResult& full = r.Logs[0];
  EXPECT_EQ(full.Ty, 3);
  EXPECT_EQ(full.TyName, "LogTransfer");
  auto* rec =
      std::get_if<std::shared_ptr<const google::protobuf::Message>>(&full.Log);
  // get_if gives null when the variant holds another alternative, so this must stop the test
  // before rec is dereferenced.
  ASSERT_NE(rec, nullptr);
  const auto* t = dynamic_cast<const pb::ReceiptAccountTransfer*>(rec->get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->prev().balance(), 10);
  EXPECT_EQ(t->current().balance(), 7);
  // 0a 02 opens field 1 with two bytes, 10 0a (balance 10); 12 02 opens field 2 with 10 07
  // (balance 7).
  EXPECT_EQ(full.RawLog, "0x0a02100a12021007");

  // No bytes: an empty record, and no raw text.
  const ReceiptLogResult& empty = r.Logs[1];
  EXPECT_TRUE(
      std::holds_alternative<std::shared_ptr<const google::protobuf::Message>>(
          empty.Log));
  EXPECT_EQ(empty.RawLog, "");

  // Bytes that do not decode: listed without a value.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.Logs[2].Log));
  // 0a 05 announces five bytes and none follow, so decoding fails, yet the raw text is kept.
  EXPECT_EQ(r.Logs[2].RawLog, "0x0a05");

  EXPECT_EQ(r.Logs[3].TyName, "LogErr");
  EXPECT_EQ(std::get<std::string>(r.Logs[3].Log), "a<b");
}

TEST(DecodeReceiptLog, UnknownLogNumbersFailTheWholeReceipt) {
  for (int32_t ty : {0, 4, 12345}) {
    // A valid transfer comes first, so the empty Logs below shows that entries already decodable
    // are not returned either.
    auto [r, err] =
        DecodeReceiptLog(Receipt(2, {{3, TransferBytes()}, {ty, "x"}}), "");
    EXPECT_EQ(err, config::ErrLogType) << ty;
    EXPECT_TRUE(r.Logs.empty()) << ty;
  }
}

TEST(DecodeReceiptLog, Json) {
  auto [r, err] =
      DecodeReceiptLog(Receipt(2, {{1, "a<b"}, {3, "\x0a\x05"}}), "");
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(JSON(r),
            "{\"ty\":2,\"tyname\":\"ExecOk\",\"logs\":["
            "{\"ty\":1,\"tyname\":\"LogErr\",\"log\":\"a\\u003cb\","
            "\"rawlog\":\"0x613c62\"},"
            "{\"ty\":3,\"tyname\":\"LogTransfer\",\"log\":null,"
            "\"rawlog\":\"0x0a05\"}]}");
}

TEST(OutputReceiptDetails, LogsResultOrError) {
  log::Logger logger = log::New("module", "receipt-test");
  {
    config::testutil::LogCapture logs;
    OutputReceiptDetails(Receipt(9, {}), "", logger);
    EXPECT_TRUE(logs.Has(log::LvlError, "decodelogerr"));
  }
  {
    // A second capture in its own scope keeps the error expected above out of these counts.
    config::testutil::LogCapture logs;
    OutputReceiptDetails(Receipt(2, {{1, "x"}, {1, "y"}}), "", logger);
    EXPECT_FALSE(logs.Has(log::LvlError, "decodelogerr"));
    EXPECT_EQ(logs.Count(log::LvlDebug, "receipt decode"), 1);
    EXPECT_EQ(logs.Count(log::LvlDebug, "receipt log"), 2);
  }
}

}  // namespace
}  // namespace quarnel::util
