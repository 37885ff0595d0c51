// The benchmark's loopback node as a program of its own, for load tools such
// as h2load:
//
//   bench_rpc_server [--port N] [--body FILE]
//
// It listens on 127.0.0.1:N (default: a port the kernel chooses), prints
// "port <n>" on standard output, writes to FILE the gRPC request body of one
// SendTransaction (5-byte frame header, then the encoded transaction), and
// serves until SIGINT or SIGTERM.
#include "bench/rpc_server.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/init.h"
#include "types/codec/codec.h"

int main(int argc, char** argv) {
  quarnel::RunInit();
  int port = 0;
  const char* body_file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--body") == 0 && i + 1 < argc) {
      body_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--body FILE]\n", argv[0]);
      return 2;
    }
  }

  // Block the stop signals before the library starts its threads, so that
  // only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  if (body_file) {
    auto [bytes, err] =
        quarnel::codec::Encode(quarnel::bench::BenchTransaction());
    if (err) {
      std::fprintf(stderr, "encode: %s\n", err.message().c_str());
      return 1;
    }
    std::string frame(5, '\0');
    uint32_t n = static_cast<uint32_t>(bytes.size());
    frame[1] = static_cast<char>(n >> 24);
    frame[2] = static_cast<char>(n >> 16);
    frame[3] = static_cast<char>(n >> 8);
    frame[4] = static_cast<char>(n);
    frame += bytes;
    FILE* f = std::fopen(body_file, "wb");
    if (!f || std::fwrite(frame.data(), 1, frame.size(), f) != frame.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", body_file);
      return 1;
    }
  }

  quarnel::bench::LoopbackNode node(port, quarnel::bench::BenchReply());
  if (!node.ok()) {
    std::fprintf(stderr, "cannot listen on port %d\n", port);
    return 1;
  }
  std::printf("port %d\n", node.port());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
