/*
 * Tests the event-name table, the shared random generator, the clock helpers and the executor
 * allow list. The event names are compared with a literal copy, while the generator is checked for
 * repeatability, range and use from several threads. The generator and the allow list are
 * process-wide, so the tests that reseed or replace them put back a clock seed or the saved list
 * before they end.
 */
#include "types/config/tables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "types/config/time.h"

namespace quarnel::config {
namespace {

// The expected map spells out the numbers instead of using the constants, because the table under
// test is keyed by those constants and a renumbering would otherwise change both sides alike.
TEST(EventNames, Table) {
  const std::map<int64_t, std::string> want = {
      {1, "EventTx"},
      {2, "EventGetBlocks"},
      {3, "EventBlocks"},
      {4, "EventGetBlockHeight"},
      {5, "EventReplyBlockHeight"},
      {6, "EventQueryTx"},
      {7, "EventTransactionDetail"},
      {8, "EventReply"},
      {9, "EventTxBroadcast"},
      {10, "EventPeerInfo"},
      {11, "EventTxList"},
      {12, "EventReplyTxList"},
      {13, "EventAddBlock"},
      {14, "EventBlockBroadcast"},
      {15, "EventFetchBlocks"},
      {16, "EventAddBlocks"},
      {17, "EventTxHashList"},
      {18, "EventTxHashListReply"},
      {19, "EventGetHeaders"},
      {20, "EventHeaders"},
      {21, "EventGetMempoolSize"},
      {22, "EventMempoolSize"},
      {23, "EventStoreGet"},
      {24, "EventStoreSet"},
      {25, "EventStoreGetReply"},
      {26, "EventStoreSetReply"},
      {27, "EventReceipts"},
      {28, "EventExecTxList"},
      {29, "EventPeerList"},
      {30, "EventGetLastHeader"},
      {31, "EventHeader"},
      {32, "EventAddBlockDetail"},
      {33, "EventGetMempool"},
      {34, "EventGetTransactionByAddr"},
      {35, "EventGetTransactionByHash"},
      {36, "EventReplyTxInfo"},
      {37, "EventWalletGetAccountList"},
      {38, "EventWalletAccountList"},
      {39, "EventNewAccount"},
      {40, "EventWalletAccount"},
      {41, "EventWalletTransactionList"},
      {42, "EventWalletExecutor"},
      {43, "EventWalletImportPrivkey"},
      {44, "EventWalletSendToAddress"},
      {45, "EventWalletSetFee"},
      {46, "EventWalletSetLabel"},
      {47, "EventStoreDel"},
      {48, "EventWalletMergeBalance"},
      {49, "EventReplyHashes"},
      {50, "EventWalletSetPasswd"},
      {51, "EventWalletLock"},
      {52, "EventWalletUnLock"},
      {53, "EventTransactionDetails"},
      {54, "EventBroadcastAddBlock"},
      {55, "EventGetBlockOverview"},
      {56, "EventGetAddrOverview"},
      {57, "EventReplyBlockOverview"},
      {58, "EventReplyAddrOverview"},
      {59, "EventGetBlockHash"},
      {60, "EventBlockHash"},
      {61, "EventGetLastMempool"},
      {63, "EventMinerStart"},
      {64, "EventMinerStop"},
      {65, "EventWalletTickets"},
      {66, "EventStoreMemSet"},
      {67, "EventStoreRollback"},
      {68, "EventStoreCommit"},
      {69, "EventCheckBlock"},
      {70, "EventGenSeed"},
      {71, "EventReplyGenSeed"},
      {72, "EventSaveSeed"},
      {73, "EventGetSeed"},
      {74, "EventReplyGetSeed"},
      {75, "EventDelBlock"},
      {76, "EventLocalGet"},
      {77, "EventLocalReplyValue"},
      {78, "EventLocalList"},
      {79, "EventLocalSet"},
      {80, "EventGetWalletStatus"},
      {81, "EventCheckTx"},
      {82, "EventReceiptCheckTx"},
      {84, "EventReplyQuery"},
      {86, "EventFetchBlockHeaders"},
      {87, "EventAddBlockHeaders"},
      {89, "EventReplyWalletStatus"},
      {90, "EventGetLastBlock"},
      {91, "EventBlock"},
      {92, "EventGetTicketCount"},
      {93, "EventReplyGetTicketCount"},
      {94, "EventDumpPrivkey"},
      {95, "EventReplyPrivkey"},
      {96, "EventIsSync"},
      {97, "EventReplyIsSync"},
      {98, "EventCloseTickets"},
      {99, "EventGetAddrTxs"},
      {100, "EventReplyAddrTxs"},
      {101, "EventIsNtpClockSync"},
      {102, "EventReplyIsNtpClockSync"},
      {103, "EventDelTxList"},
      {104, "EventStoreGetTotalCoins"},
      {105, "EventGetTotalCoinsReply"},
      {106, "EventQueryTotalFee"},
      {107, "EventSignRawTx"},
      {108, "EventReplySignRawTx"},
      {109, "EventSyncBlock"},
      {110, "EventGetNetInfo"},
      {111, "EventReplyNetInfo"},
      {112, "EventErrToFront"},
      {113, "EventFatalFailure"},
      {114, "EventReplyFatalFailure"},
      {115, "EventBindMiner"},
      {116, "EventReplyBindMiner"},
      {117, "EventDecodeRawTx"},
      {118, "EventReplyDecodeRawTx"},
      {119, "EventGetLastBlockSequence"},
      {120, "EventReplyLastBlockSequence"},
      {121, "EventGetBlockSequences"},
      {122, "EventReplyBlockSequences"},
      {123, "EventGetBlockByHashes"},
      {124, "EventReplyBlockDetailsBySeqs"},
      {125, "EventDelParaChainBlockDetail"},
      {126, "EventAddParaChainBlockDetail"},
      {127, "EventGetSeqByHash"},
      {128, "EventLocalPrefixCount"},
      {130, "EventStoreList"},
      {131, "EventStoreListReply"},
      {134, "EventGetBlockBySeq"},
      {135, "EventLocalBegin"},
      {136, "EventLocalCommit"},
      {137, "EventLocalRollback"},
      {138, "EventLocalNew"},
      {139, "EventLocalClose"},
      {140, "EventGetProperFee"},
      {141, "EventReplyProperFee"},
      {143, "EventTxListByHash"},
      {212, "EventBlockChainQuery"},
      {213, "EventConsensusQuery"},
      {300, "EventGetLastBlockMainSequence"},
      {301, "EventReplyLastBlockMainSequence"},
      {302, "EventGetMainSeqByHash"},
      {303, "EventReplyMainSeqByHash"},
      {304, "EventSetValueByKey"},
      {305, "EventGetValueByKey"},
      {306, "EventGetParaTxByTitle"},
      {307, "EventReplyParaTxByTitle"},
      {308, "EventGetHeightByTitle"},
      {309, "EventReplyHeightByTitle"},
      {310, "EventGetParaTxByTitleAndHeight"},
  };
  // Map equality compares sizes and each pair, so a missing, extra or misspelled entry fails.
  EXPECT_EQ(EventNames(), want);
  EXPECT_EQ(EventNames().at(EventReply), "EventReply");
  // Gaps in the numbering: 62, 83, 88 and 129 have no constant, while 85, 132, 133 and 142 have
  // one but no name. 0 and 311 lie just outside the used range of 1 to 310.
  for (int64_t missing : {62, 83, 85, 88, 129, 132, 133, 142, 0, 311}) {
    EXPECT_EQ(EventNames().count(missing), 0u) << missing;
  }
  // These four constants are not in the name table, so the map comparison above can't notice a
  // change in their values.
  EXPECT_EQ(EventAddBlockSeqCB, 85);
  EXPECT_EQ(EventListBlockSeqCB, 132);
  EXPECT_EQ(EventGetSeqCBLastNum, 133);
  EXPECT_EQ(EventReExecBlock, 142);
  EXPECT_EQ(EventGetParaTxByTitleAndHeight, 310);
}

TEST(Random, SeededSequenceAndRange) {
  SeedRandom(42);
  std::vector<int64_t> first;
  for (int i = 0; i < 64; ++i) first.push_back(RandInt63());
  // The same seed must replay the same 64 values. This holds only while no other thread draws from
  // the shared generator during the test.
  SeedRandom(42);
  std::set<int64_t> distinct;
  for (int i = 0; i < 64; ++i) {
    int64_t v = RandInt63();
    EXPECT_EQ(v, first[i]);
    EXPECT_GE(v, 0);
    distinct.insert(v);
  }
  // At least 61 of the 64 values must differ, which rules out a stuck generator and still leaves
  // room for a few repeats.
  EXPECT_GT(distinct.size(), 60u);
  // Leaves the shared generator on a clock seed, so later tests don't continue the fixed sequence
  // of seed 42.
  SeedRandom(NowUnixNano());
}

// Eight threads draw 1000 values each. Without the lock in RandInt63(), two threads could read the
// same engine state and get the same number.
TEST(Random, ConcurrentDraws) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the outer vector never reallocates and each thread appends
  // only to its own slot.
  std::vector<std::vector<int64_t>> got(8);
  for (int t = 0; t < 8; ++t) {
    // The index t is captured by value because the loop changes it while the threads run; got
    // outlives them, so a reference is enough.
    threads.emplace_back([&got, t] {
      for (int i = 0; i < 1000; ++i) got[t].push_back(RandInt63());
    });
  }
  // All threads must finish before the results are read, since got has no lock.
  for (auto& th : threads) th.join();
  std::set<int64_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  // 8 times 1000 draws with no repeat. Among 2^63 possible values, a chance collision in 8000
  // draws has odds of only a few in 10^12.
  EXPECT_EQ(all.size(), 8000u);
}

TEST(Time, NowFollowsWallClock) {
  // The comparisons below hold only while the offset is zero, so this is checked first.
  EXPECT_EQ(DeltaTime(), Clock::duration::zero());
  // Reading the clock on both sides brackets Now(), so the check needs no tolerance for slow runs.
  auto before = Clock::now();
  auto now = Now();
  auto after = Clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  int64_t ns = NowUnixNano();
  int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     Clock::now().time_since_epoch())
                     .count();
  // ns is read before wall, so it can't be later unless the clock is set back in between; the
  // upper limit allows one second between the two reads.
  EXPECT_LE(ns, wall);
  EXPECT_LT(wall - ns, int64_t{1000000000});
}

// The list is shared by the whole process, so the test saves it first, changes it and restores it
// at the end.
TEST(AllowUserExec, AppendReplaceAndLookup) {
  const std::vector<std::string> saved = AllowUserExec();
  // Stops here on an empty list, because front() on an empty vector is undefined.
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.front(), "none");
  EXPECT_TRUE(IsAllowUserExec("none"));
  // Needs a process in which nothing has added "coins" yet; otherwise the append below would prove
  // nothing.
  EXPECT_FALSE(IsAllowUserExec("coins"));
  AppendAllowUserExec("coins");
  EXPECT_TRUE(IsAllowUserExec("coins"));
  EXPECT_EQ(AllowUserExec().back(), "coins");
  // The new list leaves out "coins", so the lookup after it shows that old entries are dropped and
  // not merged.
  ReplaceAllowUserExec({"none", "token"});
  EXPECT_EQ(AllowUserExec(), (std::vector<std::string>{"none", "token"}));
  EXPECT_FALSE(IsAllowUserExec("coins"));
  ReplaceAllowUserExec(saved);
  EXPECT_EQ(AllowUserExec(), saved);
}

}  // namespace
}  // namespace quarnel::config
