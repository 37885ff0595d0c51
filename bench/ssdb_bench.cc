// Get and Set round trips through the SSDB backend (GoSSDB, its pool and
// client) beside a bare socket client that writes the same request bytes
// (formatted here by hand) and reads the reply by its known length, both
// against the same in-process test server, at 1 and 8 calling threads. Each
// calling thread of the bare side has a connection of its own; the store's
// pool, shared round-robin by all callers, holds 3 connections at 1 thread
// and 9 or 24 at 8 threads (the node listed 3 or 8 times): a caller whose
// turn falls on a connection still busy waits for it.
//
// Each iteration runs both sides, in alternating order, and reports the
// ratio (backend / bare) as a counter, so that load on the shared machine
// falls on both sides alike.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "common/db/ssdb.h"
#include "common/db/ssdb_test_server.h"

namespace quarnel::bench {
namespace {

constexpr int kKeys = 1000;

std::string Key(int i) { return fmt::format("key{:010d}", i); }
std::string Val(int i) { return fmt::format("value{:095d}", i); }  // 100 B

// The server and stores over it whose pools list the node 1, 3 or 8 times
// (3, 9 or 24 connections).
struct Env {
  Env() {
    if (server.Start()) std::abort();
    for (int i = 0; i < kKeys; ++i) server.Put(Key(i), Val(i));
    for (int times : {1, 3, 8}) {
      std::string dir = server.Node();
      for (int i = 1; i < times; ++i) dir += "," + server.Node();
      auto [db, err] = db::NewGoSSDB("bench", dir, 0);
      if (err) std::abort();
      stores[times] = std::move(db);
    }
  }
  db::ssdbtest::SsdbTestServer server;
  std::map<int, std::unique_ptr<db::GoSSDB>> stores;
};

Env& TheEnv() {
  static auto* e = new Env();
  return *e;
}

std::string Block(std::string_view s) {
  return fmt::format("{}\n{}\n", s.size(), s);
}

// One blocking connection that writes prepared bytes and reads a reply of
// known length.
class Bare {
 public:
  explicit Bare(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      std::abort();
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~Bare() { ::close(fd_); }

  bool RoundTrip(const std::string& req, size_t reply_len) {
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) !=
        ssize_t(req.size())) {
      return false;
    }
    size_t got = 0;
    while (got < reply_len) {
      ssize_t n = ::recv(fd_, buf_, sizeof(buf_), 0);
      if (n <= 0) return false;
      got += size_t(n);
    }
    return got == reply_len;
  }

 private:
  int fd_;
  char buf_[8192];
};

// TimePaired, reported per call in microseconds, averaged over the threads.
template <typename P, typename R>
void Paired(benchmark::State& state, P project, R reference) {
  PairedTotals t = TimePaired(state, project, reference);
  double n = double(state.iterations()) * 1000.0;
  using C = benchmark::Counter;
  state.counters["ssdb_us"] = C(t.project_ns / n, C::kAvgThreads);
  state.counters["bare_us"] = C(t.reference_ns / n, C::kAvgThreads);
  state.counters["ratio"] = C(t.project_ns / t.reference_ns, C::kAvgThreads);
}

void BM_SsdbGet_Pair(benchmark::State& state) {
  Env& env = TheEnv();
  db::GoSSDB* store = env.stores.at(int(state.range(0))).get();
  Bare bare(env.server.port());
  std::vector<std::string> reqs;
  std::vector<size_t> lens;
  for (int i = 0; i < kKeys; ++i) {
    reqs.push_back(Block("get") + Block(Key(i)) + "\n");
    lens.push_back((Block("ok") + Block(Val(i)) + "\n").size());
  }
  int i = state.thread_index() * 7, j = i;
  Paired(
      state,
      [&] {
        auto r = store->Get(Key(i++ % kKeys));
        if (r.err) state.SkipWithError("get");
        benchmark::DoNotOptimize(r);
      },
      [&] {
        int k = j++ % kKeys;
        if (!bare.RoundTrip(reqs[size_t(k)], lens[size_t(k)])) {
          state.SkipWithError("bare get");
        }
      });
}
// The argument: how many times the store's node list names the server.
BENCHMARK(BM_SsdbGet_Pair)->Arg(1)->Threads(1)->UseRealTime();
BENCHMARK(BM_SsdbGet_Pair)->Arg(3)->Threads(8)->UseRealTime();
BENCHMARK(BM_SsdbGet_Pair)->Arg(8)->Threads(8)->UseRealTime();

void BM_SsdbSet_Pair(benchmark::State& state) {
  Env& env = TheEnv();
  db::GoSSDB* store = env.stores.at(int(state.range(0))).get();
  Bare bare(env.server.port());
  std::vector<std::string> keys, vals, reqs;
  for (int i = 0; i < kKeys; ++i) {
    keys.push_back(fmt::format("set{}-{:06d}", state.thread_index(), i));
    vals.push_back(Val(i));
    reqs.push_back(Block("set") + Block(keys.back()) + Block(vals.back()) +
                   "\n");
  }
  // The test server answers a set with ok and 1.
  const size_t len = (Block("ok") + Block("1") + "\n").size();
  int i = 0, j = 0;
  Paired(
      state,
      [&] {
        int k = i++ % kKeys;
        if (store->Set(keys[size_t(k)], vals[size_t(k)])) {
          state.SkipWithError("set");
        }
      },
      [&] {
        if (!bare.RoundTrip(reqs[size_t(j++ % kKeys)], len)) {
          state.SkipWithError("bare set");
        }
      });
}
BENCHMARK(BM_SsdbSet_Pair)->Arg(1)->Threads(1)->UseRealTime();
BENCHMARK(BM_SsdbSet_Pair)->Arg(3)->Threads(8)->UseRealTime();
BENCHMARK(BM_SsdbSet_Pair)->Arg(8)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace quarnel::bench
