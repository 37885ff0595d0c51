/*
 * Tests loggers from the call down to the written line: context order, item normalisation, level
 * filtering, how handlers and levels spread to children, the recorded call site, and logging
 * during concurrent changes. The fixture gives each test a private root that writes logfmt lines
 * into memory. Tests that put a handler on the process-wide root save the old one first and set it
 * again at the end. Records made by a logger carry the real clock time, so lines are compared
 * without their timestamp or searched for a part.
 */
#include "common/log/log.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/log/test_util.h"
#include "types/codec/codec.h"

namespace quarnel::log {
namespace {

using ::quarnel::Error;  // the error type, not the writer of that name

class LoggerTest : public ::testing::Test {
 protected:
  testutil::ScopedTz tz_{"UTC0"};
  // Declared before root_, whose handler writes here, so it is built first and destroyed last.
  testutil::Lines lines_;
  Logger root_ =
      Logger::NewRoot(StreamHandler(lines_.writer(), LogfmtFormat()));

  // The line without its "t=<time> " head.
  std::string LastBody() const {
    std::string line = lines_.last();
    static const std::regex head(
        "^t=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+0000 ");
    std::smatch m;
    // Returned as text, so the caller's comparison fails and shows the offending line.
    if (!std::regex_search(line, m, head)) return "bad head: " + line;
    return m.suffix();
  }
};

TEST_F(LoggerTest, ModuleContextComesFirst) {
  Logger l = root_.New("module", "types");
  l.Info("hello world", "k", "v");
  EXPECT_EQ(lines_.size(), 1u);
  EXPECT_EQ(LastBody(), "lvl=info msg=\"hello world\" module=types k=v\n");
}

TEST_F(LoggerTest, Levels) {
  Logger l = root_.New();
  l.Crit("a");
  EXPECT_EQ(LastBody(), "lvl=crit msg=a\n");
  l.Error("b");
  EXPECT_EQ(LastBody(), "lvl=eror msg=b\n");
  l.Warn("c");
  EXPECT_EQ(LastBody(), "lvl=warn msg=c\n");
  l.Info("d");
  EXPECT_EQ(LastBody(), "lvl=info msg=d\n");
  l.Debug("e");
  EXPECT_EQ(LastBody(), "lvl=dbug msg=e\n");
  // The level may be a plain number; 1 is the one printed as eror.
  l.write("f", 1, "x", 1);
  EXPECT_EQ(LastBody(), "lvl=eror msg=f x=1\n");
}

TEST_F(LoggerTest, OddItems) {
  // One item becomes four before formatting, hence two pairs on the line.
  root_.Info("m", "k");
  EXPECT_EQ(LastBody(),
            "lvl=info msg=m k=nil LOG_ERROR=\"Normalized odd number of "
            "arguments by adding nil\"\n");
  // Odd context items are normalised when the child is made.
  Logger l = root_.New("module");
  // Context and call items are normalised separately. Counted together, "module", "a" and 1 would
  // pair up as module=a and leave 1 without a partner.
  l.Info("m", "a", 1);
  EXPECT_EQ(LastBody(),
            "lvl=info msg=m module=nil LOG_ERROR=\"Normalized odd number of "
            "arguments by adding nil\" a=1\n");
}

TEST_F(LoggerTest, BadKey) {
  // Four items are an even count, so Normalize adds nothing; the formatter reports the bad key 7
  // and drops its value "v".
  root_.Info("m", 7, "v", "k", 2);
  EXPECT_EQ(LastBody(), "lvl=info msg=m LOG_ERROR=7 k=2\n");
}

TEST_F(LoggerTest, CtxItemIsExpanded) {
  // Either order of the pairs is accepted below, so the test does not depend on how Ctx is
  // iterated.
  root_.Info("m", Ctx{{"b", ToValue(2)}, {"a", ToValue("x y")}});
  std::string body = LastBody();
  EXPECT_TRUE(body == "lvl=info msg=m a=\"x y\" b=2\n" ||
              body == "lvl=info msg=m b=2 a=\"x y\"\n")
      << body;
  // Not alone, it is just a value.
  root_.Info("m", "c", Ctx{{"a", ToValue(1)}});
  EXPECT_EQ(LastBody(), "lvl=info msg=m c=map[a:1]\n");
}

TEST_F(LoggerTest, Values) {
  Error err = NewError("not found");
  root_.Info("m", "t", true, "f", 2.5, "g", 0.1f, "n", nullptr, "e", err,
             "empty", "", "bs", "a\\b", "tab", "a\tb", "nilerr", Error());
  // Floats print with three decimals. A backslash is doubled without bringing in quotes, while a
  // tab is escaped and quoted. An Error that holds nothing prints as nil.
  EXPECT_EQ(LastBody(),
            "lvl=info msg=m t=true f=2.500 g=0.100 n=nil e=\"not found\" "
            "empty= bs=a\\\\b tab=\"a\\tb\" nilerr=nil\n");
}

TEST_F(LoggerTest, Records) {
  google::protobuf::Int64Value v;
  v.set_value(3);
  // A typed null message pointer prints as <nil>, unlike a plain nullptr, which prints as nil.
  const google::protobuf::Int64Value* none = nullptr;
  root_.Info("m", "nil", none);
  EXPECT_EQ(LastBody(), "lvl=info msg=m nil=<nil>\n");
  // Taken from the codec instead of spelt out, so the test states only that a message and a
  // pointer to it both print as the codec's text, escaped.
  const std::string text = EscapeString(codec::String(&v));
  root_.Info("m", "r", v, "p", &v);
  EXPECT_EQ(LastBody(), "lvl=info msg=m r=" + text + " p=" + text + "\n");
}

TEST_F(LoggerTest, FilteredRecordTouchesNothing) {
  Logger l = root_.New();
  l.SetMaxLevel(LvlWarn);
  int evaluated = 0;
  // Counts its own evaluations, which shows whether a filtered record got as far as a handler.
  auto lazy = Lazy([&] {
    ++evaluated;
    return 1;
  });
  l.Info("dropped", "x", lazy);
  l.Debug("dropped");
  EXPECT_EQ(lines_.size(), 0u);
  EXPECT_EQ(evaluated, 0);
  l.Warn("kept", "x", lazy);
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(LastBody(), "lvl=warn msg=kept x=1\n");
  // A level below every record drops them all.
  l.SetMaxLevel(-1);
  l.Crit("dropped");
  EXPECT_EQ(lines_.size(), 1u);
}

TEST_F(LoggerTest, ChildTakesTheLevelOfTheParentsHandler) {
  Logger parent = root_.New("p", 1);
  // Lowers the parent alone; the stream handler it reaches through the cells still reports 4.
  parent.SetMaxLevel(2);
  Logger child = parent.New("c", 2);
  EXPECT_EQ(child.MaxLevel(), 4);
  child.Debug("d");
  EXPECT_EQ(LastBody(), "lvl=dbug msg=d p=1 c=2\n");
  // The parent itself keeps its own level.
  parent.Info("dropped");
  EXPECT_EQ(lines_.size(), 1u);
}

TEST_F(LoggerTest, SetHandlerReachesDirectChildrenOnly) {
  Logger child = root_.New("g", 1);
  Logger grandchild = child.New("g", 2);
  testutil::Lines other;
  HandlerPtr h2 = StreamHandler(other.writer(), LogfmtFormat());
  // Has to come before SetHandler, which reads the handler's level once.
  h2->SetMaxLevel(2);
  root_.SetHandler(h2);
  EXPECT_EQ(root_.GetHandler(), h2);
  EXPECT_EQ(root_.MaxLevel(), 2);
  EXPECT_EQ(child.MaxLevel(), 2);
  // The level stops at direct children, but the handler does not: the grandchild's records climb
  // through two cells to h2, so its Info and Debug lines arrive as well.
  EXPECT_EQ(grandchild.MaxLevel(), 4);
  for (const Logger& l : {root_, child, grandchild}) {
    l.Info("i");
    l.Debug("d");
    l.Warn("w");
  }
  std::vector<std::string> got = other.get();
  // root: w; child: w; grandchild: i, d, w.
  ASSERT_EQ(got.size(), 5u);
  // Nothing reaches the first handler any more, not even from the grandchild.
  EXPECT_EQ(lines_.size(), 0u);
  EXPECT_NE(got[0].find("lvl=warn msg=w\n"), std::string::npos);
  EXPECT_NE(got[1].find("lvl=warn msg=w g=1\n"), std::string::npos);
  EXPECT_NE(got[2].find("lvl=info msg=i g=1 g=2\n"), std::string::npos);
  EXPECT_NE(got[3].find("lvl=dbug msg=d g=1 g=2\n"), std::string::npos);
}

TEST_F(LoggerTest, DroppedChildrenDoNotBlockSetHandler) {
  Logger kept = root_.New("k", 1);
  // Each child dies at the end of its statement, leaving an expired entry in the root's list.
  // Those entries get swept as the list fills, and kept must survive the sweeps.
  for (int i = 0; i < 1000; ++i) root_.New("tmp", i).Info("x");
  EXPECT_EQ(lines_.size(), 1000u);
  HandlerPtr h = FuncHandler([](Record*) { return Error(); }, 1);
  root_.SetHandler(h);
  EXPECT_EQ(kept.MaxLevel(), 1);
}

TEST_F(LoggerTest, LazyTakingArgs) {
  root_.Info("m", "k", Lazy([](int x) { return x; }));
  std::string body = LastBody();
  EXPECT_EQ(
      body.rfind("lvl=info msg=m k=\"INVALID_LAZY, func takes args: 0x", 0), 0u)
      << body;
  const std::string tail = "\" LOG_ERROR=\"bad lazy\"\n";
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
}

TEST_F(LoggerTest, LazyInContextIsEvaluatedPerRecord) {
  std::atomic<int> n{0};
  Logger l = root_.New("n", Lazy([&] { return ++n; }));
  l.Info("a");
  l.Info("b");
  // The counter reaches 2 because each record evaluates the lazy afresh; a result stored in the
  // logger's context would have repeated 1.
  EXPECT_EQ(LastBody(), "lvl=info msg=b n=2\n");
}

TEST_F(LoggerTest, LazyCallStackBeginsAtTheCallSite) {
  const void* call = nullptr;
  CallStack stack;
  Logger l = Logger::NewRoot(LazyHandler(FuncHandler([&](Record* r) {
    call = r->Call;
    // Index 1 is the value of the only pair, as this logger has no context. LazyHandler has
    // already replaced the lazy, so the value holds a CallStack.
    stack = std::get<CallStack>(r->Ctx[1].rep());
    return Error();
  })));
  l.Info("m", "stack", Lazy([] { return CallStack::Trace(); }));
  ASSERT_NE(call, nullptr);
  ASSERT_FALSE(stack.frames().empty());
  // Trimming removes the frames of the logging code below the call site, which leaves the call
  // site first.
  EXPECT_EQ(stack.frames()[0], call);
}

// Each logs one record with a lazy call stack from a frame of its own and
// returns the address it goes back to. The stack must begin at the call site
// inside that frame, so its second frame is that address, however many
// layers of logging code lie between the call and the record.
[[gnu::noinline]] const void* StackFromMethod(const Logger& l) {
  l.Info("m", "stack", Lazy([] { return CallStack::Trace(); }));
  return __builtin_return_address(0);
}
[[gnu::noinline]] const void* StackFromWrite(const Logger& l) {
  l.write("m", LvlError, "stack", Lazy([] { return CallStack::Trace(); }));
  return __builtin_return_address(0);
}
// The logger goes unused; the parameter gives the three functions one type, so the test can loop
// over them.
[[gnu::noinline]] const void* StackFromRootWriter(const Logger&) {
  Warn("m", "stack", Lazy([] { return CallStack::Trace(); }));
  return __builtin_return_address(0);
}

TEST_F(LoggerTest, CallIsTheCallersOwnSite) {
  CallStack stack;
  HandlerPtr h = LazyHandler(FuncHandler([&](Record* r) {
    stack = std::get<CallStack>(r->Ctx[1].rep());
    return Error();
  }));
  Logger l = Logger::NewRoot(h);
  HandlerPtr saved = Root().GetHandler();
  // The root writer does not go through l, so the process-wide root needs the capturing handler
  // too.
  Root().SetHandler(h);
  for (auto* from : {&StackFromMethod, &StackFromWrite, &StackFromRootWriter}) {
    // Cleared so that a call that logs nothing cannot pass on the stack of the one before.
    stack = CallStack();
    const void* caller = from(l);
    ASSERT_GE(stack.frames().size(), 2u);
    // Frame 0 lies inside the helper that logged; frame 1 is where that helper returns to in this
    // test.
    EXPECT_EQ(stack.frames()[1], caller);
  }
  Root().SetHandler(saved);
}

TEST_F(LoggerTest, DefaultLoggerIsTheRoot) {
  Logger l;
  // A Logger without state of its own resolves to the root on each call, so both sides read the
  // same cell.
  EXPECT_EQ(l.GetHandler(), Root().GetHandler());
  EXPECT_EQ(l.MaxLevel(), Root().MaxLevel());
}

TEST(RootTest, SetUpAtStart) {
  // Holds after other tests too, as long as they set the saved handler again; doing so also brings
  // the root's level back to that handler's level.
  EXPECT_EQ(Root().GetHandler(), StdoutHandler());
  EXPECT_EQ(Root().MaxLevel(), 4);
  EXPECT_EQ(StdoutHandler()->MaxLevel(), 4);
  EXPECT_EQ(StderrHandler()->MaxLevel(), 4);
  EXPECT_NE(StdoutHandler(), StderrHandler());
}

TEST(RootTest, PackageWritersUseTheRoot) {
  testutil::ScopedTz tz("UTC0");
  testutil::Lines lines;
  HandlerPtr saved = Root().GetHandler();
  Root().SetHandler(StreamHandler(lines.writer(), LogfmtFormat()));
  Logger module = New("module", "types");
  Info("root info", "a", 1);
  Debug("root debug");
  Warn("w");
  // Qualified because plain Error names the error type here.
  log::Error("e");
  Crit("c");
  module.Info("from module");
  // Set back before the checks, so a failing ASSERT below cannot leave the root writing to lines,
  // which is local.
  Root().SetHandler(saved);
  std::vector<std::string> got = lines.get();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_NE(got[0].find(" lvl=info msg=\"root info\" a=1\n"),
            std::string::npos);
  EXPECT_NE(got[1].find(" lvl=dbug msg=\"root debug\"\n"), std::string::npos);
  EXPECT_NE(got[2].find(" lvl=warn msg=w\n"), std::string::npos);
  EXPECT_NE(got[3].find(" lvl=eror msg=e\n"), std::string::npos);
  EXPECT_NE(got[4].find(" lvl=crit msg=c\n"), std::string::npos);
  EXPECT_NE(got[5].find(" msg=\"from module\" module=types\n"),
            std::string::npos);
}

TEST(ConcurrencyTest, LoggingWhileHandlersAndLevelsChange) {
  testutil::Lines a, b;
  HandlerPtr ha = StreamHandler(a.writer(), LogfmtFormat());
  HandlerPtr hb = StreamHandler(b.writer(), TerminalFormat());
  Logger root = Logger::NewRoot(ha);
  std::vector<Logger> modules;
  for (int i = 0; i < 4; ++i) modules.push_back(root.New("module", i));
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; !stop.load(); ++i) {
      root.SetHandler(i % 2 ? ha : hb);
      // Alternates between 3 and 4, and both let Info (3) and Warn (2) through. No record is
      // filtered whatever the timing, which is what makes the exact count below possible.
      modules[i % 4].SetMaxLevel(i % 2 ? 4 : 3);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      // Eight threads over four modules, so each module gains children from two threads at once
      // while its level is being changed.
      Logger l = modules[t % 4].New("t", t);
      for (int i = 0; i < 300; ++i) {
        l.Info("tick", "i", i, "lazy", Lazy([i] { return i * 2; }));
        // True for i = 0, 50, 100, 150, 200 and 250, so six extra records per thread.
        if (i % 50 == 0) l.New("child", i).Warn("made");
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set only after the writers are done, so handlers go on being swapped for as long as records
  // are being written.
  stop = true;
  swapper.join();
  // 2400 ticks and 48 child records. Each goes to one of the two handlers, so only the sum is
  // fixed, not the split.
  EXPECT_EQ(a.size() + b.size(), 8u * 300 + 8u * 6);
  // A line's only newline must be its last byte; two lines run together would show an earlier one.
  for (const auto& line : a.get()) {
    ASSERT_EQ(line.back(), '\n');
    ASSERT_EQ(line.find('\n'), line.size() - 1);
  }
}

}  // namespace
}  // namespace quarnel::log
