// The executable as a whole, run as a child process.
#include "plugin/dapp/exchange/test/load.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quarnel::exchange::test {
namespace {

constexpr char kKeyA[] =
    "0x0000000000000000000000000000000000000000000000000000000000000001";
constexpr char kKeyB[] =
    "0x0000000000000000000000000000000000000000000000000000000000000002";

// A port of 127.0.0.1 on which nothing listens.
int ClosedPort() {
  // The zeroed sin_port asks the kernel for a free port, and getsockname reads back the one it
  // chose. The socket never listens and is closed, so a connection to that port is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(fd);
  return ntohs(a.sin_port);
}

// The child: its pid and the read ends of its standard output and error.
struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;
};

Child Start(const std::map<std::string, std::string>& env,
            const std::vector<std::string>& args = {}) {
  int o[2], e[2];
  EXPECT_EQ(pipe(o), 0);
  EXPECT_EQ(pipe(e), 0);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(o[1], 1);
    dup2(e[1], 2);
    close(o[0]);
    close(e[0]);
    unsetenv("QUARNEL_PRIVKEY_A");
    unsetenv("QUARNEL_PRIVKEY_B");
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>("exchange-load")};
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(EXCHANGE_LOAD_BIN, argv.data());
    _exit(127);
  }
  close(o[1]);
  close(e[1]);
  c.out = o[0];
  c.err = e[0];
  return c;
}

// Returns at end of file or on a read error. For these pipes the end comes when the child has
// ended, so calling it on a child that keeps running would hang.
std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, n);
  return s;
}

TEST(LoadKeysTest, BadKeyExitsWithTwoAndShowsNoKey) {
  const std::string bad_hex = "0x" + std::string(63, 'a') + "q";
  const std::string zero = "0x" + std::string(64, '0');
  struct Case {
    std::map<std::string, std::string> env;
    std::string var;
  } cases[] = {
      {{{"QUARNEL_PRIVKEY_B", kKeyB}}, "QUARNEL_PRIVKEY_A"},
      {{{"QUARNEL_PRIVKEY_A", kKeyA}}, "QUARNEL_PRIVKEY_B"},
      {{{"QUARNEL_PRIVKEY_A", bad_hex}, {"QUARNEL_PRIVKEY_B", kKeyB}},
       "QUARNEL_PRIVKEY_A"},
      {{{"QUARNEL_PRIVKEY_A", kKeyA}, {"QUARNEL_PRIVKEY_B", zero}},
       "QUARNEL_PRIVKEY_B"},
      {{{"QUARNEL_PRIVKEY_A", kKeyA}, {"QUARNEL_PRIVKEY_B", "secret-text"}},
       "QUARNEL_PRIVKEY_B"},
  };
  for (const Case& c : cases) {
    auto env = c.env;
    env["QUARNEL_NODE"] = "127.0.0.1:" + std::to_string(ClosedPort());
    Child ch = Start(env);
    std::string out = ReadAll(ch.out);
    std::string err = ReadAll(ch.err);
    int status = 0;
    ASSERT_EQ(waitpid(ch.pid, &status, 0), ch.pid);
    close(ch.out);
    close(ch.err);
    ASSERT_TRUE(WIFEXITED(status)) << c.var;
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.var;
    EXPECT_EQ(out, "") << c.var;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line
    EXPECT_NE(err.find(c.var), std::string::npos) << err;
    // Dropping the first two characters takes off 0x, so a key printed without its prefix is
    // caught too. The key that was left valid is searched for as well.
    for (const auto& [k, v] : c.env) {
      EXPECT_EQ(err.find(v.substr(2)), std::string::npos) << err;
    }
  }
}

// Runs the child to its end: its status, standard output and error.
struct Ended {
  int status = -1;
  std::string out, err;
};
Ended RunToEnd(const std::map<std::string, std::string>& env,
               const std::vector<std::string>& args = {}) {
  Child ch = Start(env, args);
  Ended e;
  e.out = ReadAll(ch.out);
  e.err = ReadAll(ch.err);
  int status = 0;
  EXPECT_EQ(waitpid(ch.pid, &status, 0), ch.pid);
  close(ch.out);
  close(ch.err);
  e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return e;
}

TEST(LoadArgsTest, HelpPrintsUsageAndOtherArgumentsAreRefused) {
  // With keys and a closed port, so that a run that went on would print
  // order lines instead of ending.
  const std::map<std::string, std::string> env = {
      {"QUARNEL_PRIVKEY_A", kKeyA},
      {"QUARNEL_PRIVKEY_B", kKeyB},
      {"QUARNEL_NODE", "127.0.0.1:" + std::to_string(ClosedPort())}};
  auto check_usage = [](const std::string& text) {
    EXPECT_EQ(text.rfind("usage: exchange-load", 0), 0u) << text;
    for (const char* word : {"QUARNEL_PRIVKEY_A", "QUARNEL_PRIVKEY_B",
                             "QUARNEL_NODE", "127.0.0.1:8802"}) {
      EXPECT_NE(text.find(word), std::string::npos) << word;
    }
  };
  for (const char* help : {"--help", "-h"}) {
    Ended e = RunToEnd(env, {help});
    EXPECT_EQ(e.status, 0) << help;
    check_usage(e.out);
    EXPECT_EQ(e.err, "") << help;
  }
  // Also without keys: the arguments come first.
  EXPECT_EQ(RunToEnd({}, {"--help"}).status, 0);
  const std::vector<std::vector<std::string>> refused = {
      {"--port"}, {"8802"}, {"--help", "x"}, {"-h", "-h"}, {""}, {"-help"}};
  for (const auto& args : refused) {
    Ended e = RunToEnd(env, args);
    EXPECT_EQ(e.status, 2) << args[0];
    EXPECT_EQ(e.out, "") << args[0];
    check_usage(e.err);
  }
}

TEST(LoadArgsTest, MalformedNodeAddressExitsWithTwoBeforeAnyOrder) {
  for (const char* node : {"127.0.0.1:99999", "127.0.0.1:", ":8802", "nonsense",
                           "127.0.0.1:0", "127.0.0.1:port", ""}) {
    Ended e = RunToEnd({{"QUARNEL_PRIVKEY_A", kKeyA},
                        {"QUARNEL_PRIVKEY_B", kKeyB},
                        {"QUARNEL_NODE", node}});
    EXPECT_EQ(e.status, 2) << node;
    EXPECT_EQ(e.out, "") << node;
    EXPECT_EQ(e.err, std::string("exchange-load: QUARNEL_NODE: \"") + node +
                         "\" is not host:port with a port from 1 to 65535\n");
  }
}

TEST(LoadTest, NoNodeStillPrintsEveryOrderAndKeepsRunning) {
  Child ch =
      Start({{"QUARNEL_PRIVKEY_A", kKeyA},
             {"QUARNEL_PRIVKEY_B", kKeyB},
             {"QUARNEL_NODE", "127.0.0.1:" + std::to_string(ClosedPort())}});
  std::string text;
  std::vector<std::string> lines;
  char buf[4096];
  // With good keys the child never closes its output, so the loop counts lines, 4000 in all,
  // instead of waiting for end of file.
  while (lines.size() < 2 * kOrders) {
    ssize_t n = read(ch.out, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, n);
    size_t nl;
    // A read can end inside a line; the rest stays in text until the next read completes it.
    while ((nl = text.find('\n')) != std::string::npos) {
      lines.push_back(text.substr(0, nl));
      text.erase(0, nl + 1);
    }
  }
  ASSERT_EQ(lines.size(), 2u * kOrders);
  std::set<std::string> want;
  for (int i = 0; i < kOrders; ++i) {
    // Two spaces: the word passed to Produce ends in one and Produce adds another.
    want.insert("buy  " + std::to_string(i));
    want.insert("sell  " + std::to_string(i));
  }
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), want);
  // Each producer's numbers rise.
  int next_buy = 0, next_sell = 0;
  for (const std::string& l : lines) {
    if (l.rfind("buy  ", 0) == 0) {
      EXPECT_EQ(l, "buy  " + std::to_string(next_buy++));
    } else {
      EXPECT_EQ(l, "sell  " + std::to_string(next_sell++));
    }
  }
  // Still running a while after the last line.
  usleep(300 * 1000);
  int status = 0;
  EXPECT_EQ(waitpid(ch.pid, &status, WNOHANG), 0);
  // The child does not end by itself. Killing it closes its end of the error pipe, without which
  // the ReadAll below would not return.
  kill(ch.pid, SIGKILL);
  waitpid(ch.pid, &status, 0);
  std::string err = ReadAll(ch.err);
  EXPECT_EQ(err, "");  // failed sends are not shown
  close(ch.out);
  close(ch.err);
}

}  // namespace
}  // namespace quarnel::exchange::test
