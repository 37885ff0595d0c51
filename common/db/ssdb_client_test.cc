/*
 * Tests the SSDB client in layers, first the pure parts: the bytes of a request, the parsing of
 * size lines, the reply reader and the error texts. The fixture then joins one client to a test
 * server, and the later tests add connecting and the pool. Client tests check both what a call
 * returns and the request bytes the server recorded. Modes, statuses and canned replies set on the
 * server hold for later requests too, so a test that goes on to normal exchanges must set them
 * back first.
 */
#include "common/db/ssdb_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/db/db.h"
#include "common/db/ssdb_test_server.h"
#include "testing/wait.h"
#include "types/config/config_test_util.h"
#include "types/config/errors.h"

namespace quarnel::db {
namespace {

using std::string_literals::operator""s;
using config::testutil::LogCapture;
using ssdbtest::SsdbTestServer;
using Blocks = std::vector<std::string>;
using testwait::WaitFor;

// Requests, written out by hand from the framing: each block is its length,
// a line feed, the bytes and a line feed; one more line feed ends it.
TEST(EncodeRequestTest, KnownBytes) {
  const std::vector<std::string> none;
  const std::vector<std::string> two = {"a", "bc"};
  struct Case {
    const char* what;
    std::vector<Arg> args;
    std::string want;
  };
  // An empty string and an absent value both become a block of length 0, while an empty list adds
  // no block. For {"set", "k", ""} the request ends in "0\n", then the line feed that closes the
  // empty data, then the one that ends the request.
  const Case cases[] = {
      {"get k", {"get", "k"}, "3\nget\n1\nk\n\n"},
      {"set k empty", {"set", "k", ""}, "3\nset\n1\nk\n0\n\n\n"},
      {"keys from a, no end, 10240",
       {"keys", "a", "", int64_t{10240}},
       "4\nkeys\n1\na\n0\n\n5\n10240\n\n"},
      {"absent value", {"set", "k", std::nullopt}, "3\nset\n1\nk\n0\n\n\n"},
      {"negative number", {"x", int64_t{-5}}, "1\nx\n2\n-5\n\n"},
      {"empty list writes no block", {"multi_del", none}, "9\nmulti_del\n\n"},
      {"list", {"multi_get", two}, "9\nmulti_get\n1\na\n2\nbc\n\n"},
      // A key that looks like framing stays one block.
      {"key holding framing",
       {"get", "k\n\n3\nset\n"},
       "3\nget\n9\nk\n\n3\nset\n\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeRequest(c.args), c.want) << c.what;
  }
}

TEST(ToNumTest, PlainDecimalWithinBound) {
  struct Case {
    std::string line;
    uint64_t max;
    std::optional<uint64_t> want;
  };
  // The bound itself is accepted: 100 passes with a bound of 100 and 101 does not. The last row is
  // 2^64 + 1, which would wrap to 1 in 64-bit arithmetic and slip under the bound, so overflow has
  // to be caught while the digits are read, not afterwards.
  const Case cases[] = {
      {"0", 100, 0},
      {"10240", 20000, 10240},
      {"007", 100, 7},
      {"100", 100, 100},
      {"101", 100, std::nullopt},
      {"", 100, std::nullopt},
      {"12a", 100, std::nullopt},
      {"-1", 100, std::nullopt},
      {"+1", 100, std::nullopt},
      {" 1", 100, std::nullopt},
      {"1\r", 100, std::nullopt},
      {"99999999999999999999", kMaxReplySize, std::nullopt},
      {"18446744073709551617", ~uint64_t{0} / 16, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToNum(c.line, c.max), c.want) << c.line;
  }
}

// Feeds `bytes` in the given pieces and reports the final state.
ReplyReader::State FeedPieces(ReplyReader& r, std::string_view bytes,
                              const std::vector<size_t>& cuts) {
  // The cuts are offsets into `bytes`, not piece lengths, and must rise: cut 3 feeds bytes 0 to 2
  // and then the rest. With a cut lower than the one before, cut - at would wrap around and the
  // wrong bytes would be fed.
  size_t at = 0;
  for (size_t cut : cuts) {
    (void)r.Feed(bytes.substr(at, cut - at));
    at = cut;
  }
  return r.Feed(bytes.substr(at));
}

TEST(ReplyReaderTest, WholeAndSplitAtEveryByte) {
  struct Case {
    const char* what;
    std::string bytes;
    Blocks want;
  };
  // Data is taken by its length and not by looking for a line end. In the row with line feeds
  // inside, the 5 bytes after "5\n" are a, \n, b, \n, \n; the next line feed closes the block and
  // the last one ends the reply.
  const Case cases[] = {
      {"value", "2\nok\n3\nabc\n\n", {"ok", "abc"}},
      {"not found", "9\nnot_found\n\n", {"not_found"}},
      {"empty block", "2\nok\n0\n\n\n", {"ok", ""}},
      {"crlf end line", "2\nok\n\r\n", {"ok"}},
      {"crlf after data", "2\nok\r\n3\nabc\r\n\r\n", {"ok", "abc"}},
      {"line feeds inside data", "2\nok\n5\na\nb\n\n\n\n", {"ok", "a\nb\n\n"}},
      {"bytes after the end dropped", "2\nok\n\n4\njunk\n", {"ok"}},
      {"no blocks", "\n", {}},
  };
  for (const Case& c : cases) {
    ReplyReader whole;
    ASSERT_EQ(whole.Feed(c.bytes), ReplyReader::State::kDone) << c.what;
    EXPECT_EQ(whole.reply(), c.want) << c.what;
    // Each inner offset is tried, so the cut falls inside size lines, inside data and between a
    // carriage return and its line feed. In the junk row a cut at 6 completes the reply in the
    // first piece, so feeding a finished reader has to report kDone again and leave the blocks
    // alone.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      ReplyReader r;
      ASSERT_EQ(FeedPieces(r, c.bytes, {cut}), ReplyReader::State::kDone)
          << c.what << " cut " << cut;
      EXPECT_EQ(r.reply(), c.want) << c.what << " cut " << cut;
    }
    ReplyReader bytewise;
    for (char ch : c.bytes) (void)bytewise.Feed(std::string_view(&ch, 1));
    EXPECT_EQ(bytewise.state(), ReplyReader::State::kDone) << c.what;
    EXPECT_EQ(bytewise.reply(), c.want) << c.what;
  }
}

TEST(ReplyReaderTest, IncompleteRepliesWaitForMore) {
  // Even whole blocks are not yet a reply: "2\nok\n" lacks the empty line that ends it, and
  // "2\nok" lacks the line feed after its data. Reporting kDone here would cut off blocks that are
  // still on their way.
  for (std::string bytes :
       {"2\nok\n3\nab"s, "2\nok\n3\nabc"s, "2\nok"s, "2"s, "2\nok\n"s}) {
    ReplyReader r;
    EXPECT_EQ(r.Feed(bytes), ReplyReader::State::kMore) << bytes;
  }
}

TEST(ReplyReaderTest, BadSizeLinesAndBoundsFail) {
  struct Case {
    const char* what;
    std::string bytes;
    size_t max;
    std::string err;  // the start of the error text
  };
  const std::string many(60, '1');  // a size line of 60 digits, no data yet
  // A size is judged as soon as its line is read: "67108864\n" fails with no data behind it, and a
  // size equal to the bound is already too large. The row of 60 digits has no line feed at all, so
  // the bound of 50 must also hold for an unfinished line, or it could grow without end.
  const Case cases[] = {
      {"garbage size", "2\nok\nabc\n", kMaxReplySize,
       "ssdb reply: block size \"abc\" is not a decimal number"},
      {"negative size", "-1\n\n", kMaxReplySize,
       "ssdb reply: block size \"-1\" is not a decimal number"},
      {"size of 20 digits", "99999999999999999999\n", kMaxReplySize,
       "ssdb reply: block size \"99999999999999999999\" passes the bound of "
       "67108864 bytes per reply"},
      {"a block as large as the bound", "67108864\n", kMaxReplySize,
       "ssdb reply: block size \"67108864\" passes the bound"},
      {"a line that never ends", many, 50,
       "ssdb reply exceeds the bound of 50 bytes"},
  };
  for (const Case& c : cases) {
    ReplyReader r(c.max);
    EXPECT_EQ(r.Feed(c.bytes), ReplyReader::State::kFailed) << c.what;
    // Only the start of the message is compared, so a row may stop before the part that repeats
    // the bound.
    EXPECT_EQ(r.err().message().substr(0, c.err.size()), c.err) << c.what;
    EXPECT_TRUE(r.reply().empty() || r.state() == ReplyReader::State::kFailed);
  }
  // Many small blocks pass the bound too: each costs its place in the list.
  ReplyReader r(10 * kBlockCost);
  // The twenty blocks carry just 20 bytes of data, but with kBlockCost added for each they pass a
  // bound of ten block costs. No end line follows, so the failure has to come while blocks are
  // still being read.
  std::string blocks;
  for (int i = 0; i < 20; ++i) blocks += "1\na\n";
  EXPECT_EQ(r.Feed(blocks), ReplyReader::State::kFailed);
  // A large block within the bound is fine.
  std::string big(20000, '\n');
  ReplyReader ok;
  ASSERT_EQ(ok.Feed("2\nok\n20000\n" + big + "\n\n"),
            ReplyReader::State::kDone);
  EXPECT_EQ(ok.reply()[1], big);
}

TEST(MakeErrorTest, Texts) {
  // An empty reply gives a fixed text that leaves the parameters out. An empty parameter list
  // drops the parameter part, while an empty parameter keeps its place, hence the two spaces in [a
  // 10240]. The not_found reply equals both error names, so callers may compare with either.
  EXPECT_EQ(makeError({}, {"k"}).message(), "ssdb response error");
  EXPECT_TRUE(makeError({"not_found"}, {"k"}) == config::ErrNotFound);
  EXPECT_TRUE(makeError({"not_found"}, {"k"}) == ErrNotFoundInDb);
  EXPECT_EQ(makeError({"error"}, {"k"}).message(),
            "access ssdb error, code is [error], parameter is [k]");
  EXPECT_EQ(makeError({"fail", "why"}, {}).message(),
            "access ssdb error, code is [fail why]");
  EXPECT_EQ(makeError({"error"}, {"a", "", "10240"}).message(),
            "access ssdb error, code is [error], parameter is [a  10240]");
  // What a server sends is cut in the text.
  std::string word(5000, 'x');
  // The cut reply word ends in "..." with no closing bracket, and the parameter part still follows
  // it whole.
  std::string text = makeError({word}, {"k"}).message();
  EXPECT_LT(text.size(), 200u);
  EXPECT_NE(text.find("x..., parameter is [k]"), std::string::npos) << text;
  EXPECT_EQ(newErrorf(NewError("cause"), "Get {} error", "k").message(),
            "Get k error\nthe trace error is\ncause");
}

TEST(RoundIntTest, WrapsToZero) {
  // The counter steps first and then returns, so the first value is 1 and not 0, and 3 wraps to 0.
  // The pool's first client is index 1 for the same reason.
  RoundInt one(3);
  std::vector<int64_t> got;
  for (int i = 0; i < 6; ++i) got.push_back(one.incr());
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 0, 1, 2, 0}));
}

// A server and one connection to it.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An Error converts to true when it holds a failure, so ASSERT_FALSE around a call means that
    // the call succeeded. The tests below use this form throughout.
    ASSERT_FALSE(server_.Start());
    auto [c, err] = Connect("127.0.0.1", server_.port());
    ASSERT_FALSE(err) << err.message();
    client_ = std::move(c);
  }

  // Members are destroyed in reverse order, so with the server declared first the client goes away
  // while its server still exists.
  SsdbTestServer server_;
  std::unique_ptr<SDBClient> client_;
};

TEST_F(ClientTest, CommandsAndTheirRequestBytes) {
  // An empty value is a stored value: Get returns it without an error, whereas a deleted key gives
  // ErrNotFoundInDb. Callers can therefore tell the two apart by the error alone.
  ASSERT_FALSE(client_->Set("k", ""));
  EXPECT_EQ(server_.LastRequest(), "3\nset\n1\nk\n0\n\n\n");
  auto [v, err] = client_->Get("k");
  ASSERT_FALSE(err);
  EXPECT_EQ(v.Bytes(), "");
  EXPECT_EQ(server_.LastRequest(), "3\nget\n1\nk\n\n");

  ASSERT_FALSE(client_->Set("k", "abc"));
  EXPECT_EQ(client_->Get("k").value.String(), "abc");
  ASSERT_FALSE(client_->Del("k"));
  EXPECT_EQ(server_.LastRequest(), "3\ndel\n1\nk\n\n");
  EXPECT_TRUE(client_->Get("k").err == ErrNotFoundInDb);

  ASSERT_FALSE(client_->MultiSet({{"a", "1"}, {"b", "22"}}));
  EXPECT_EQ(server_.LastRequest(), "9\nmulti_set\n1\na\n1\n1\n1\nb\n2\n22\n\n");
  // Missing keys leave no gap, so results do not line up with the keys asked for: vals[1] belongs
  // to "b", the third key. A caller who needs the pairing cannot go by position.
  auto [vals, merr] =
      client_->MultiGet(std::vector<std::string>{"a", "x", "b"});
  ASSERT_FALSE(merr);
  ASSERT_EQ(vals.size(), 2u);  // the missing key is not in the reply
  EXPECT_EQ(vals[0].String(), "1");
  EXPECT_EQ(vals[1].String(), "22");
  ASSERT_FALSE(client_->MultiDel(std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(server_.LastRequest(), "9\nmulti_del\n1\na\n1\nb\n\n");
  EXPECT_EQ(server_.Size(), 0u);

  // An empty MultiSet still sends the bare command, while MultiDel and MultiGet without keys
  // return at once and leave the request count as it was.
  ASSERT_FALSE(client_->MultiSet({}));
  EXPECT_EQ(server_.LastRequest(), "9\nmulti_set\n\n");
  int64_t before = server_.TotalRequests();
  EXPECT_FALSE(client_->MultiDel({}));
  auto [none, nerr] = client_->MultiGet({});
  EXPECT_FALSE(nerr);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(server_.TotalRequests(), before);  // nothing sent

  // A key that looks like framing is one key on the server: outside input
  // cannot add a command.
  const std::string sly = "k\n\n3\nset\n1\nx\n1\ny\n\n";
  ASSERT_FALSE(client_->Set(sly, "v"));
  EXPECT_EQ(server_.Find(sly), "v");
  EXPECT_FALSE(server_.Find("x"));
  EXPECT_EQ(client_->Get(sly).value.String(), "v");
  ASSERT_FALSE(client_->Del(sly));

  (void)client_->Keys("a", "", 10240);
  // The empty end goes out as a block of length 0 rather than being left out, which keeps the
  // limit in fourth place.
  EXPECT_EQ(server_.LastRequest(), "4\nkeys\n1\na\n0\n\n5\n10240\n\n");
  (void)client_->Rkeys("b", "a", 7);
  EXPECT_EQ(server_.LastRequest(), "5\nrkeys\n1\nb\n1\na\n1\n7\n\n");
}

// The test server's listings follow the documented ranges; the cursor tests
// rely on them.
TEST_F(ClientTest, TestServerListsByTheDocumentedRanges) {
  for (const char* k : {"a", "b", "c", "d"}) server_.Put(k, "v");
  struct Case {
    bool reverse;
    const char* start;
    const char* end;
    int64_t limit;
    Blocks want;
  };
  // In both directions the start is left out and the end is taken in. That lets a cursor pass the
  // last key of one page as the start of the next without seeing it twice.
  const Case cases[] = {
      {false, "a", "c", 10, {"b", "c"}},  // (a, c]
      {false, "", "b", 10, {"a", "b"}},   // from the first key
      {false, "b", "", 10, {"c", "d"}},   // no end
      {false, "", "", 2, {"a", "b"}},     // limit
      {true, "c", "a", 10, {"b", "a"}},   // below c, down to a
      {true, "", "c", 10, {"d", "c"}},    // from the last key
      {true, "c", "", 10, {"b", "a"}},    // no end
  };
  for (const Case& c : cases) {
    auto [keys, err] = c.reverse ? client_->Rkeys(c.start, c.end, c.limit)
                                 : client_->Keys(c.start, c.end, c.limit);
    ASSERT_FALSE(err);
    EXPECT_EQ(keys, c.want) << c.reverse << " " << c.start << " " << c.end;
  }
  // Nothing lies between b and b followed by a zero byte.
  auto [one, err] = client_->Rkeys("b\0"s, "b", 1);
  ASSERT_FALSE(err);
  // Since Rkeys leaves its start out, b is reached by starting from its direct successor, b plus a
  // zero byte. The same kind of listing asks whether one given key is stored. The s suffix keeps
  // the zero byte, at which a plain C string would end.
  EXPECT_EQ(one, Blocks{"b"});
}

TEST_F(ClientTest, ValuesHoldingLineFeedsComeBackWhole) {
  std::string big;
  // The repeated pattern puts a carriage return and line feed, and then a line starting with 0,
  // inside the data. These look like an end line and an empty block, so a reader that scanned for
  // line ends would stop early.
  for (int i = 0; i < 20000; ++i) big.push_back("ab\n\r\n0"[i % 6]);
  ASSERT_FALSE(client_->Set("big", big));
  EXPECT_EQ(server_.Find("big"), big);
  auto [v, err] = client_->Get("big");
  ASSERT_FALSE(err);
  EXPECT_EQ(v.Bytes(), big);
}

TEST_F(ClientTest, FaultModesThatStillAnswer) {
  server_.Put("k", "abc");
  for (auto mode :
       {SsdbTestServer::Mode::kByteByByte, SsdbTestServer::Mode::kCrlfEnd}) {
    server_.SetMode(mode);
    auto [v, err] = client_->Get("k");
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(v.String(), "abc");
  }
}

TEST_F(ClientTest, RepliesThatAreNoSuccess) {
  server_.SetStatus("error");
  EXPECT_EQ(client_->Get("k").err.message(),
            "access ssdb error, code is [error], parameter is [k]");
  EXPECT_EQ(client_->Set("k", "v").message(),
            "access ssdb error, code is [error], parameter is [k]");
  EXPECT_EQ(client_->Keys("a", "", 10240).err.message(),
            "access ssdb error, code is [error], parameter is [a  10240]");
  // A value is never echoed: it may be a secret.
  std::string text = client_->MultiSet({{"k1", "secret-value"}}).message();
  // The inner brackets hold the list of keys, which is passed as a single parameter.
  EXPECT_EQ(text, "access ssdb error, code is [error], parameter is [[k1]]");
  server_.SetStatus("");

  struct Case {
    const char* what;
    std::string reply;
    std::string err;
  };
  // Get accepts just two blocks after an ok status line is counted in: the status and one value. A
  // missing or an extra block turns even an "ok" into an error whose code part lists the blocks
  // received.
  const Case cases[] = {
      {"no blocks", "\n", "ssdb response error"},
      {"ok without a value", "2\nok\n\n",
       "access ssdb error, code is [ok], parameter is [k]"},
      {"ok with two values", "2\nok\n1\na\n1\nb\n\n",
       "access ssdb error, code is [ok a b], parameter is [k]"},
  };
  for (const Case& c : cases) {
    server_.SetCanned(c.reply);
    EXPECT_EQ(client_->Get("k").err.message(), c.err) << c.what;
  }
  server_.SetCanned("9\nnot_found\n\n");
  EXPECT_TRUE(client_->Get("k").err == config::ErrNotFound);
  // The blocks after "ok" alternate between key and value, and MultiGet keeps the second of each
  // pair: from a, x, b, y it returns x and y.
  server_.SetCanned("2\nok\n1\na\n1\nx\n1\nb\n1\ny\n\n");
  auto [vals, err] = client_->MultiGet(std::vector<std::string>{"a", "b"});
  ASSERT_FALSE(err);
  ASSERT_EQ(vals.size(), 2u);
  EXPECT_EQ(vals[0].String(), "x");
  EXPECT_EQ(vals[1].String(), "y");
}

// Replies that break the exchange fail at once (not at the deadline), and
// the connection is closed so that no later exchange reads a stale reply.
TEST_F(ClientTest, BrokenRepliesFailAndCloseTheConnection) {
  struct Case {
    const char* what;
    SsdbTestServer::Mode mode;
    std::string reply;
    std::string cause;
  };
  const Case cases[] = {
      {"dropped connection", SsdbTestServer::Mode::kDrop, "", "EOF"},
      {"truncated reply", SsdbTestServer::Mode::kDrop, "2\nok\n3\nab", "EOF"},
      {"missing terminator", SsdbTestServer::Mode::kDrop, "2\nok\n3\nabc\n",
       "EOF"},
      {"size of 20 digits", SsdbTestServer::Mode::kNormal,
       "2\nok\n99999999999999999999\n",
       "ssdb reply: block size \"99999999999999999999\" passes the bound"},
      {"negative size", SsdbTestServer::Mode::kNormal, "2\nok\n-3\nabc\n\n",
       "ssdb reply: block size \"-3\" is not a decimal number"},
      {"reply larger than the bound", SsdbTestServer::Mode::kNormal,
       "2\nok\n67108864\n", "ssdb reply: block size \"67108864\" passes"},
  };
  for (const Case& c : cases) {
    auto [conn, cerr] = Connect("127.0.0.1", server_.port());
    ASSERT_FALSE(cerr);
    server_.SetMode(c.mode);
    // An empty reply in the table means that no canned reply is set, so in the first row the
    // server drops the connection without sending one.
    server_.SetCanned(c.reply.empty() ? std::nullopt
                                      : std::optional<std::string>(c.reply));
    auto t0 = std::chrono::steady_clock::now();
    // Do is called directly because Get would put its own "Get k error" layer in front of the read
    // error that is compared below.
    auto [reply, err] = conn->Do({"get", "k"});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2))
        << c.what;
    const std::string head = "client socket read error\nthe trace error is\n";
    ASSERT_EQ(err.message().substr(0, head.size()), head) << c.what;
    EXPECT_EQ(err.message().substr(head.size(), c.cause.size()), c.cause)
        << c.what << ": " << err.message();
    // The server answers normally again before the second request, so ErrConnBroken can only come
    // from the client remembering that its connection is broken.
    server_.SetMode(SsdbTestServer::Mode::kNormal);
    server_.SetCanned(std::nullopt);
    EXPECT_TRUE(conn->Do({"get", "k"}).err == ErrConnBroken) << c.what;
  }
}

TEST_F(ClientTest, SilentServerFailsAfterTheDeadline) {
  server_.SetMode(SsdbTestServer::Mode::kSilent);
  auto t0 = std::chrono::steady_clock::now();
  auto [v, err] = client_->Get("k");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::seconds(ReadTimeOut));
  EXPECT_LT(took, std::chrono::seconds(ReadTimeOut + 2));
  // The text has three layers, outermost first: the Get call, the socket read and the timeout
  // itself, each joined to the next by "the trace error is".
  const std::string want =
      "Get k error\nthe trace error is\nclient socket read error\nthe trace "
      "error is\nread tcp " +
      client_->addr() + ": i/o timeout";
  EXPECT_EQ(err.message(), want);
  // A late reply must never be taken for the next request's.
  server_.SetMode(SsdbTestServer::Mode::kNormal);
  // Get wraps ErrConnBroken in its own text, so the message is compared here, while the error from
  // Do can be compared directly.
  EXPECT_EQ(client_->Get("k").err.message(),
            "Get k error\nthe trace error is\n" + ErrConnBroken.message());
}

TEST_F(ClientTest, SharedByThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string k = fmt::format("k{}-{}", t, i);
        // Lengths run from 0 for i = 0 to 7363 for i = 199, and the letter names the thread. A
        // reply handed to the wrong thread would therefore show up as a wrong letter or length,
        // which is how the test sees whether exchanges on the one connection stay whole.
        std::string v(size_t(i * 37 % 9000), char('a' + t));
        if (client_->Set(k, v) || client_->Get(k).value.val != v) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(server_.Size(), 1600u);
}

TEST_F(ClientTest, CloseTwice) {
  EXPECT_FALSE(client_->Close());
  // Only the first Close succeeds. Later calls report ErrConnClosed, which is distinct from the
  // ErrConnBroken left by a failed exchange.
  EXPECT_TRUE(client_->Close() == ErrConnClosed);
  EXPECT_TRUE(client_->Do({"get", "k"}).err == ErrConnClosed);
}

TEST(ConnectTest, Failures) {
  int refused = SsdbTestServer::FreePort();
  auto [c, err] = Connect("127.0.0.1", refused);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(err.message(), fmt::format("dial tcp 127.0.0.1:{}: connect: {}",
                                       refused, std::strerror(ECONNREFUSED)));
  EXPECT_EQ(Connect("127.0.0.1", 70000).err.message(),
            "dial tcp: address 70000: invalid port");
  EXPECT_EQ(Connect("127.0.0.1", -1).err.message(),
            "dial tcp: address -1: invalid port");
  // The first 30 characters end with the host name; what follows is left unchecked.
  EXPECT_EQ(Connect("no such host!", 1).err.message().substr(0, 30),
            "dial tcp: lookup no such host!");
}

// A listener that never accepts, its queue full: the connection attempt
// hangs until Connect's own deadline.
TEST(ConnectTest, HasADeadline) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // The port in the address is zero, so the system picks a free one, and getsockname reads it back
  // afterwards.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  std::vector<std::unique_ptr<SDBClient>> fill;
  Error err;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 8 && !err; ++i) {
    // The clock restarts for each attempt, so the time checked below covers only the one that
    // failed and not the quick connections that filled the queue.
    t0 = std::chrono::steady_clock::now();
    auto r = Connect("127.0.0.1", port);
    err = r.err;
    // Connections that succeed are kept open so that they go on filling the queue. Even with a
    // backlog of 0 the system may take some, hence up to 8 attempts.
    if (!err) fill.push_back(std::move(r.value));
  }
  auto took = std::chrono::steady_clock::now() - t0;
  ::close(fd);
  ASSERT_TRUE(err) << "the listener's queue never filled";
  EXPECT_EQ(err.message(),
            fmt::format("dial tcp 127.0.0.1:{}: i/o timeout", port));
  EXPECT_GE(took, std::chrono::seconds(ConnectTimeOut));
  EXPECT_LT(took, std::chrono::seconds(ConnectTimeOut + 2));
}

TEST(PoolTest, RoundRobinOverTwoNodes) {
  SsdbTestServer a, b;
  ASSERT_FALSE(a.Start());
  ASSERT_FALSE(b.Start());
  auto [pool, err] =
      NewSDBPool({{"127.0.0.1", a.port()}, {"127.0.0.1", b.port()}});
  ASSERT_FALSE(err);
  const auto& clients = pool->clients();
  ASSERT_EQ(clients.size(), 6u);
  std::vector<size_t> got;
  for (int i = 0; i < 7; ++i) {
    SDBClient* c = &pool->get();
    for (size_t j = 0; j < clients.size(); ++j) {
      if (clients[j].get() == c) got.push_back(j);
    }
  }
  // Six clients serve two nodes, three connections each. The first get gives index 1 because the
  // counter steps before it returns, and the sixth wraps to 0.
  EXPECT_EQ(got, (std::vector<size_t>{1, 2, 3, 4, 5, 0, 1}));
  // The clients stand A, B, A, B, A, B.
  for (size_t j = 0; j < clients.size(); ++j) {
    // Each client writes its own index to its node, so the last write shows the layout: A receives
    // 0, 2, 4 and keeps 4, while B receives 1, 3, 5 and keeps 5.
    ASSERT_FALSE(clients[j]->Set("who", std::to_string(j)));
  }
  EXPECT_EQ(a.Find("who"), "4");
  EXPECT_EQ(b.Find("who"), "5");
  EXPECT_TRUE(WaitFor([&] { return a.Accepted() == 3; }));
  EXPECT_TRUE(WaitFor([&] { return b.Accepted() == 3; }));

  LogCapture logs;
  pool->close();
  EXPECT_EQ(logs.Count(log::LvlError, "ssdb close "), 6);
}

TEST(PoolTest, PartialFailureClosesWhatWasOpened) {
  SsdbTestServer a;
  ASSERT_FALSE(a.Start());
  LogCapture logs;
  auto [pool, err] = NewSDBPool(
      {{"127.0.0.1", a.port()}, {"127.0.0.1", SsdbTestServer::FreePort()}});
  EXPECT_EQ(pool, nullptr);
  EXPECT_TRUE(err == config::ErrDataBaseDamage);
  EXPECT_EQ(logs.Count(log::LvlError, "connect to ssdb error!"), 1);
  // The one connection made was closed; no further one was attempted.
  EXPECT_TRUE(WaitFor([&] { return a.Accepted() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return a.OpenConnections() == 0; }));
  // Checked again once the connection is gone: had the pool gone on after the refused node, its
  // next turn would have been a second connection to A.
  EXPECT_EQ(a.Accepted(), 1);
  EXPECT_TRUE(NewSDBPool({}).err == config::ErrDataBaseDamage);
}

}  // namespace
}  // namespace quarnel::db
