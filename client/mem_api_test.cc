/*
 * Checks the answers of the in-memory queue API: store reads by position, paged listing, balance
 * totals, and the errors for unknown, refused and injected cases. Each test fills an object of its
 * own through the setters before sending requests, so no state passes between tests. The store
 * tests pass a null configuration, which those operations do not read.
 */
#include "client/mem_api.h"

#include <gtest/gtest.h>

#include "types/codec/codec.h"
#include "types/config/cfgstring.h"
#include "types/config/errors.h"

namespace quarnel::client {
namespace {

// Copies the keys into a vector so one comparison checks content and order.
std::vector<std::string> Keys(const ::types::StoreListReply& r) {
  return {r.keys().begin(), r.keys().end()};
}

TEST(MemQueueAPI, StoreGetOneValuePerKey) {
  MemQueueAPI api(nullptr);
  api.SetState("h", "a", "1");
  ::types::StoreGet req;
  req.set_statehash("h");
  req.add_keys("a");
  req.add_keys("missing");
  auto [reply, err] = api.StoreGet(req);
  ASSERT_TRUE(err.ok());
  ASSERT_EQ(reply->values_size(), 2);
  EXPECT_EQ(reply->values(0), "1");
  EXPECT_EQ(reply->values(1), "");
}

TEST(MemQueueAPI, StoreListPagesWithNextKey) {
  MemQueueAPI api(nullptr);
  for (const char* k : {"p-1x", "p-2y", "p-3x", "p-4x", "q-1x"}) {
    api.SetState("h", k, "v");
  }
  ::types::StoreList req;
  req.set_statehash("h");
  req.set_start("p-");
  // '.' is the character right after '-', so this range holds exactly the keys that start with
  // "p-" and leaves out q-1x.
  req.set_end("p.");
  req.set_suffix("x");
  req.set_mode(2);
  req.set_count(2);
  auto [first, err] = api.StoreList(req);
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(Keys(*first), (std::vector<std::string>{"p-1x", "p-3x"}));
  EXPECT_EQ(first->nextkey(), "p-4x");
  // The start bound is inclusive, so p-4x, left out of the first page, opens the second.
  req.set_start(first->nextkey());
  auto [second, err2] = api.StoreList(req);
  EXPECT_EQ(Keys(*second), (std::vector<std::string>{"p-4x"}));
  EXPECT_EQ(second->nextkey(), "");
}

TEST(MemQueueAPI, TotalCoinsSumsAccounts) {
  MemQueueAPI api(nullptr);
  for (int64_t b : {5, 7, 11}) {
    ::types::Account acc;
    acc.set_balance(b);
    api.SetState("h", "acc-" + std::to_string(b), codec::Encode(acc).value);
  }
  ::types::IterateRangeByStateHash req;
  req.set_statehash("h");
  req.set_start("acc-");
  // No end is set, so count alone stops the walk: the third account is refused and its 7 stays out
  // of the sum.
  req.set_count(2);
  auto [reply, err] = api.StoreGetTotalCoins(req);
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(reply->num(), 2);
  EXPECT_EQ(reply->amount(), 11 + 5);  // "acc-11" sorts before "acc-5"
  EXPECT_EQ(reply->nextkey(), "acc-7");
}

TEST(MemQueueAPI, AnswersAndRefusals) {
  MemQueueAPI api(config::NewQuarnelConfig(config::cfgstring));
  EXPECT_NE(api.GetConfig(), nullptr);
  ::types::ReqHash h;
  h.set_hash("tx1");
  EXPECT_EQ(api.QueryTx(h).err, config::ErrTxNotExist);
  ::types::TransactionDetail d;
  d.set_height(4);
  api.AddTx("tx1", d);
  EXPECT_EQ(api.QueryTx(h).value->height(), 4);

  ::types::ReqNil nil;
  EXPECT_EQ(api.Query("exchange", "QueryOrder", nil).err,
            config::ErrActionNotSupport);
  api.SetQuery("exchange", "QueryOrder", [](const auto&) -> RecordReply {
    return {std::make_unique<::types::ReplyHash>(), nullptr};
  });
  EXPECT_TRUE(api.Query("exchange", "QueryOrder", nil).err.ok());

  // One refusal from each of three generated shapes: request and reply, error only, and no
  // request.
  EXPECT_EQ(api.SendTx(::types::Transaction()).err, MemQueueAPI::ErrNotServed);
  EXPECT_EQ(api.LocalBegin(::types::Int64()), MemQueueAPI::ErrNotServed);
  EXPECT_EQ(api.IsSync().err, MemQueueAPI::ErrNotServed);

  const Error injected = NewError("injected");
  api.fail = [&](std::string_view op) {
    return op == "QueryTx" ? injected : Error();
  };
  // tx1 is still filed, so this error can only come from the hook, which runs before the lookup.
  EXPECT_EQ(api.QueryTx(h).err, injected);
  EXPECT_TRUE(api.GetLastHeader().err.ok());
}

}  // namespace
}  // namespace quarnel::client
