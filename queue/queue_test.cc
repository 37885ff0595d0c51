/*
 * Checks the text form of messages, the split between data and errors, and the reply path. Most
 * cases build a request with NewMessage, answer it through Reply or ReplyErr and read the answer
 * from the request's own channel. That works on a single thread because the slot takes one answer
 * without a waiting receiver; only the full-channel case needs a second thread. The logging cases
 * capture records with Logs and count them.
 */
#include "queue/queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "transaction.pb.h"
#include "types/config/tables.h"
#include "types/executor_test_util.h"

namespace quarnel::queue {
namespace {

using types::testutil::Logs;

TEST(Message, TextForm) {
  struct Case {
    std::string topic;
    int64_t ty;
    int64_t id;
    std::any data;
    bool channel;
    std::string want;
  } cases[] = {
      {"store",
       config::EventReply,
       3,
       {},
       true,
       "{topic:store, Ty:EventReply, Id:3, Err:<nil>, Ch:true}"},
      {"",
       62,
       0,
       {},
       false,
       "{topic:, Ty:unknow-event, Id:0, Err:<nil>, "
       "Ch:false}"},
      {"mempool", config::EventTx, -4, Error(ErrQueueTimeout), false,
       "{topic:mempool, Ty:EventTx, Id:-4, Err:ErrQueueTimeout, Ch:false}"},
  };
  for (const auto& c : cases) {
    Message m = NewMessage(c.id, c.topic, c.ty, c.data);
    // NewMessage gives every message a channel, so the Ch:false cases have to drop it afterwards.
    if (!c.channel) m.chReply = nullptr;
    EXPECT_EQ(m.String(), c.want);
  }
}

TEST(Message, DataAndErr) {
  Message withErr = NewMessage(1, "t", 1, ErrIsQueueClosed);
  EXPECT_EQ(withErr.Err(), ErrIsQueueClosed);
  EXPECT_FALSE(withErr.GetData().has_value());

  Message withValue = NewMessage(1, "t", 1, int64_t{7});
  // An ordinary value makes the any_cast in Err fail, which yields the nil error.
  EXPECT_TRUE(withValue.Err().ok());
  EXPECT_EQ(std::any_cast<int64_t>(withValue.GetData()), 7);
}

TEST(Message, ReplyErrWithoutErrorSendsOkReply) {
  Message req = NewMessage(9, "wallet", config::EventWalletLock, {});
  req.ReplyErr("WalletLock", nullptr);
  Message first = req.chReply->Recv();
  EXPECT_EQ(first.Ty, config::EventReply);
  EXPECT_EQ(first.Topic, "");
  ASSERT_NE(first.chReply, nullptr);
  // The cast names the exact pointer type ReplyErr stores; asking for a pointer to Reply would
  // throw bad_any_cast.
  auto rec = std::any_cast<std::shared_ptr<const google::protobuf::Message>>(
      first.Data);
  const auto* reply = dynamic_cast<const ::types::Reply*>(rec.get());
  ASSERT_NE(reply, nullptr);
  EXPECT_TRUE(reply->isok());
  EXPECT_EQ(reply->msg(), "");
}

TEST(Message, ReplyErrNumbersRepliesAndCarriesTheError) {
  Message a = NewMessage(0, "x", 1, {});
  Message b = NewMessage(0, "x", 1, {});
  a.ReplyErr("t", nullptr);
  b.ReplyErr("t", Errorf("boom"));
  Message ra = a.chReply->Recv();
  Message rb = b.chReply->Recv();
  // The counter is shared by the whole process and other tests advance it, so only the difference
  // between two consecutive replies is fixed, not their values.
  EXPECT_EQ(rb.ID, ra.ID + 1);
  EXPECT_GT(ra.ID, 0);
  auto rec =
      std::any_cast<std::shared_ptr<const google::protobuf::Message>>(rb.Data);
  const auto& reply = dynamic_cast<const ::types::Reply&>(*rec);
  EXPECT_FALSE(reply.isok());
  EXPECT_EQ(reply.msg(), "boom");
}

TEST(Message, ReplyWithoutChannelOnlyLogs) {
  Logs logs;
  Message m = NewMessage(1, "store", 1, {});
  m.chReply = nullptr;
  m.Reply(NewMessage(2, "", 8, {}));
  auto all = logs.All();
  // The topic "store" silences the success record only; the record about a missing channel is
  // still written.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].msg, "reply a empty chreply");
}

TEST(Message, ReplyWaitsWhileChannelFull) {
  Message m = NewMessage(1, "exec", 1, {});
  m.Reply(NewMessage(2, "", 8, {}));
  // Message 2 already fills the slot, so whether this thread has started or not, the first Recv
  // gets 2. Taking it empties the slot and lets 3 in.
  std::thread second([&] { m.Reply(NewMessage(3, "", 8, {})); });
  EXPECT_EQ(m.chReply->Recv().ID, 2);
  EXPECT_EQ(m.chReply->Recv().ID, 3);
  second.join();
  // A plain Recv would block forever on the empty slot; the timed form returns nullopt after a
  // millisecond.
  EXPECT_FALSE(m.chReply->RecvFor(std::chrono::milliseconds(1)).has_value());
}

// A wallet answer carries secrets; the records of Reply show the message's
// text form only.
TEST(Message, ReplyLogsNeverCarryData) {
  Logs logs;
  const std::string secret = "seed words that must not leak";
  Message m = NewMessage(1, "wallet", config::EventGetSeed, secret);
  m.Reply(NewMessage(2, "", config::EventReplyGetSeed, secret));
  m.chReply->Recv();
  // Without the channel, the next Reply takes the other logging branch. The two calls thus give
  // one record each, the expected total of 2.
  m.chReply = nullptr;
  m.Reply(NewMessage(3, "", config::EventReplyGetSeed, secret));
  ASSERT_EQ(logs.Size(), 2u);
  for (const auto& e : logs.All()) {
    EXPECT_EQ(e.pairs.find("seed words"), std::string::npos) << e.pairs;
    EXPECT_NE(e.pairs.find("topic:wallet"), std::string::npos) << e.pairs;
  }
}

}  // namespace
}  // namespace quarnel::queue
