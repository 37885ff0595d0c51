// exchange-testnode: the gRPC test node of the load client.
//
//   exchange-testnode [--port N] [--fund|--fund-sell|--fund-buy ADDR]...
//                     [--fund-amount N] [--stop-after N] [--answer-at-once]
//   exchange-testnode --keygen FILE
//
// Serves the node service on 127.0.0.1:N (8802 by default; 0 lets the
// kernel pick, and the line "port <n>" says which), funds each ADDR inside
// the exchange (--fund: both assets of the pair; --fund-sell: only the
// native coin that sell orders lock; --fund-buy: only the token that buy
// orders lock; --fund-amount: of each asset, 4000e8 by default), prints a
// progress line once a second and the summary when it stops: on SIGINT or
// SIGTERM, or after N executed transactions. It executes single
// transactions only: a transaction group is refused (ErrTxGroupNotSupport).
// At start it raises its limit of open descriptors to the hard limit.
//
// --keygen writes a new secp256k1 private key ("0x" and 64 hex digits) to
// FILE, which must not exist and is made readable by its owner only, and
// prints only the key's address.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/init.h"
#include "base/quote.h"
#include "base/stop.h"
#include "common/address/address.h"
#include "common/crypto/crypto.h"
#include "common/hex.h"
#include "plugin/dapp/exchange/test/testnode/executor.h"
#include "plugin/dapp/exchange/test/testnode/testnode.h"
#include "types/config/cfgstring.h"

namespace {

using namespace quarnel;

int Usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s [--port N] [--fund|--fund-sell|--fund-buy ADDR]... "
               "[--fund-amount N] [--stop-after N] [--answer-at-once]\n"
               "       %s --keygen FILE\n"
               "Executes single transactions only: a transaction group is "
               "refused (ErrTxGroupNotSupport).\n",
               argv0, argv0);
  return 2;
}

// Many clients at once need many descriptors; the soft limit (often 1024)
// is raised as far as the hard limit allows.
void RaiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) {
    return;
  }
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    std::fprintf(stderr,
                 "exchange-testnode: cannot raise the descriptor limit: %s\n",
                 std::strerror(errno));
  }
}

bool ParseInt(const char* s, long long lo, long long hi, long long* out) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int Keygen(const char* file) {
  auto [scheme, err] = crypto::New("secp256k1");
  if (err) {
    std::fprintf(stderr, "keygen: %s\n", err.message().c_str());
    return 1;
  }
  auto [key, err2] = scheme->GenKey();
  if (err2) {
    std::fprintf(stderr, "keygen: %s\n", err2.message().c_str());
    return 1;
  }
  std::string text = common::ToHex(key->Bytes()) + "\n";
  int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "keygen: cannot create %s: %s\n", file,
                 std::strerror(errno));
    return 1;
  }
  bool ok = ::write(fd, text.data(), text.size()) ==
            static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "keygen: cannot write %s\n", file);
    ::unlink(file);
    return 1;
  }
  std::printf("%s\n", address::PubKeyToAddr(key->PubKey()->Bytes()).c_str());
  return 0;
}

// The stop signals, blocked in every thread (set before any thread starts)
// and taken only by the signal thread of Run.
sigset_t StopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  return stop;
}

int Run(int argc, char** argv) {
  sigset_t stop = StopSignals();
  testnode::Options opts;
  int64_t fund_amount = testnode::kFundAmount;
  std::vector<std::pair<std::string, testnode::Funds>> fund;
  for (int i = 1; i < argc; ++i) {
    long long v = 0;
    const char* a = argv[i];
    bool has_value = i + 1 < argc;
    if (std::strcmp(a, "--keygen") == 0 && has_value && argc == 3) {
      return Keygen(argv[++i]);
    } else if (std::strcmp(a, "--port") == 0 && has_value &&
               ParseInt(argv[i + 1], 0, 65535, &v)) {
      opts.port = static_cast<int>(v);
      ++i;
    } else if (std::strcmp(a, "--stop-after") == 0 && has_value &&
               ParseInt(argv[i + 1], 0, INT64_MAX, &v)) {
      opts.stop_after = v;
      ++i;
    } else if (std::strcmp(a, "--fund-amount") == 0 && has_value) {
      if (!ParseInt(argv[i + 1], 1, testnode::kMaxFundAmount, &v)) {
        std::fprintf(stderr,
                     "exchange-testnode: --fund-amount %s: want a whole "
                     "number from 1 to %lld\n",
                     QuoteCut(argv[i + 1]).c_str(),
                     static_cast<long long>(testnode::kMaxFundAmount));
        return 2;
      }
      fund_amount = v;
      ++i;
    } else if (std::strcmp(a, "--fund") == 0 && has_value) {
      fund.emplace_back(argv[++i], testnode::Funds::kBoth);
    } else if (std::strcmp(a, "--fund-sell") == 0 && has_value) {
      fund.emplace_back(argv[++i], testnode::Funds::kForSell);
    } else if (std::strcmp(a, "--fund-buy") == 0 && has_value) {
      fund.emplace_back(argv[++i], testnode::Funds::kForBuy);
    } else if (std::strcmp(a, "--answer-at-once") == 0) {
      opts.answer_at_once = true;
    } else {
      return Usage(argv[0]);
    }
  }

  config::QuarnelConfigPtr cfg;
  std::shared_ptr<testnode::Executor> executor;
  if (opts.answer_at_once) {
    cfg = config::NewQuarnelConfig(config::cfgstring);
    cfg->SetTitleOnlyForTest("quarnel");
  } else {
    cfg = testnode::ExchangeConfig();
    executor = testnode::NewExchangeExecutor(fund_amount);
    for (const auto& [addr, funds] : fund) {
      if (Error e = address::CheckAddress(addr)) {
        std::fprintf(stderr, "exchange-testnode: --fund %s: %s\n",
                     QuoteCut(addr).c_str(), e.message().c_str());
        return 2;
      }
      if (Error e = executor->Fund(addr, funds)) {
        std::fprintf(stderr, "exchange-testnode: funding %s: %s\n",
                     addr.c_str(), e.message().c_str());
        return 1;
      }
    }
  }

  RaiseDescriptorLimit();
  auto [node, err] = testnode::TestNode::Start(opts, executor, cfg);
  if (err) {
    std::fprintf(stderr, "exchange-testnode: %s\n", err.message().c_str());
    return 1;
  }
  std::printf("port %d\n", node->port());
  std::fflush(stdout);

  // Clang cannot capture a structured binding; name the node through a
  // plain reference for the signal thread.
  auto& running = node;
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stop, &sig);
    running->Stop();
  });
  while (!node->Wait(std::chrono::seconds(1))) {
    std::printf("%s\n", testnode::ProgressLine(node->counters()).c_str());
    std::fflush(stdout);
  }
  node->Stop();
  // Wake the signal thread if it is still waiting.
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  testnode::Counters c = node->counters();
  std::printf("%s\n%s", testnode::ProgressLine(c).c_str(),
              testnode::Summary(c).c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int rc = 0;
  quarnel::RunGuarded([&] {
    quarnel::RunInit();
    rc = Run(argc, argv);
  });
  return rc;
}
