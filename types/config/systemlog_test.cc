/*
 * Checks the system receipt-log table against a hand-written copy with literal type numbers, so a
 * renumbered constant, a renamed log or a swapped record type fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "account.pb.h"
#include "db.pb.h"
#include "types/config/tables.h"

namespace quarnel::config {
namespace {

TEST(SystemLog, Table) {
  const auto& t = SystemLog();
  struct Row {
    int64_t ty;
    const char* name;
    const google::protobuf::Message* record;
  };
  const Row rows[] = {
      {0, "LogReserved", nullptr},
      {1, "LogErr", nullptr},
      {2, "LogFee", &::types::ReceiptAccountTransfer::default_instance()},
      {3, "LogTransfer", &::types::ReceiptAccountTransfer::default_instance()},
      {5, "LogDeposit", &::types::ReceiptAccountTransfer::default_instance()},
      {6, "LogExecTransfer",
       &::types::ReceiptExecAccountTransfer::default_instance()},
      {7, "LogExecWithdraw",
       &::types::ReceiptExecAccountTransfer::default_instance()},
      {8, "LogExecDeposit",
       &::types::ReceiptExecAccountTransfer::default_instance()},
      {9, "LogExecFrozen",
       &::types::ReceiptExecAccountTransfer::default_instance()},
      {10, "LogExecActive",
       &::types::ReceiptExecAccountTransfer::default_instance()},
      {11, "LogGenesisTransfer",
       &::types::ReceiptAccountTransfer::default_instance()},
      {12, "LogGenesisDeposit",
       &::types::ReceiptAccountTransfer::default_instance()},
      {13, "LogRollback", &::types::LocalDBSet::default_instance()},
      {14, "LogMint", &::types::ReceiptAccountMint::default_instance()},
      {15, "LogBurn", &::types::ReceiptAccountBurn::default_instance()},
  };
  // Equal sizes, plus a hit for each of the 15 distinct row keys below, mean the table holds no
  // extra entry.
  EXPECT_EQ(t.size(), std::size(rows));
  for (const Row& r : rows) {
    // ASSERT leaves the test on a missing key, because at() on the next line would throw.
    ASSERT_EQ(t.count(r.ty), 1u) << r.ty;
    const LogInfo& info = t.at(r.ty);
    EXPECT_EQ(info.Name, r.name);
    // Compares addresses, not contents: default_instance() returns one object per message type, so
    // equal pointers mean the same record type.
    EXPECT_EQ(info.Ty, r.record) << r.name;
  }
  // Type 4 has a constant but no entry; 16 and -1 lie just outside the range 0 to 15.
  EXPECT_EQ(t.count(TyLogGenesis), 0u);
  EXPECT_EQ(t.count(16), 0u);
  EXPECT_EQ(t.count(-1), 0u);
  EXPECT_EQ(TyLogBurn, 15);
}

}  // namespace
}  // namespace quarnel::config
