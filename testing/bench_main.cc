// Benchmark entry point: runs the process start-up, then the benchmarks.
//
// Standard output carries the benchmark results and nothing else, so that
// --benchmark_format=json or csv stays readable by a program: whatever the
// code under measure writes to file descriptor 1 (log records, printf) goes
// to standard error instead. The results reach the original standard output
// through std::cout, which is rebound to a duplicate of it.
//
// CSV output (--benchmark_format=csv, or --benchmark_out_format=csv with
// --benchmark_out) is written once all benchmarks have run, with one header
// holding the counters of every benchmark: the library's own CSV writer
// takes its header from the first benchmark and aborts on a later one with
// counters of other names.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/init.h"

namespace {

// The value of --name=value as the library reads it: the last one given,
// else the environment variable of the flag's name in capitals, else
// fallback.
std::string FlagValue(int argc, char** argv, const std::string& name,
                      const char* fallback) {
  const std::string prefix = "--" + name + "=";
  for (int i = argc - 1; i >= 1; --i) {
    if (std::strncmp(argv[i], prefix.data(), prefix.size()) == 0) {
      return argv[i] + prefix.size();
    }
  }
  std::string env = name;
  for (char& c : env) c = static_cast<char>(std::toupper(c));
  const char* v = std::getenv(env.c_str());
  return v != nullptr ? v : fallback;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The library's CSV writer, given every run at the end in one call.
class WholeCsvReporter : public benchmark::CSVReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    runs_.insert(runs_.end(), runs.begin(), runs.end());
  }
  void Finalize() override {
    if (!runs_.empty()) benchmark::CSVReporter::ReportRuns(runs_);
    runs_.clear();
  }

 private:
  std::vector<Run> runs_;
};
#pragma GCC diagnostic pop

}  // namespace

int main(int argc, char** argv) {
  // The library decides on colour by looking at descriptor 1, which is
  // about to become standard error: decide by the results' own stream.
  std::vector<char*> args(argv, argv + argc);
  std::string no_color = "--benchmark_color=false";
  if (!isatty(STDOUT_FILENO) &&
      FlagValue(argc, argv, "benchmark_color", "").empty()) {
    args.push_back(no_color.data());
  }
  args.push_back(nullptr);
  int n = static_cast<int>(args.size()) - 1;

  std::fflush(stdout);
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> results;
  std::streambuf* old = nullptr;
  if (const int fd = dup(STDOUT_FILENO); fd >= 0) {
    if (dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
      results =
          std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out);
      old = std::cout.rdbuf(results.get());
      // Each report is out at once, so a benchmark that ends the process
      // loses none of the console or JSON lines before it.
      std::cout << std::unitbuf;
    } else {
      close(fd);
    }
  }

  // Read before Initialize, which takes the flags it knows out of args.
  std::unique_ptr<WholeCsvReporter> display, file;
  if (FlagValue(n, args.data(), "benchmark_format", "console") == "csv") {
    display = std::make_unique<WholeCsvReporter>();
  }
  if (!FlagValue(n, args.data(), "benchmark_out", "").empty() &&
      FlagValue(n, args.data(), "benchmark_out_format", "json") == "csv") {
    file = std::make_unique<WholeCsvReporter>();
  }

  benchmark::Initialize(&n, args.data());
  quarnel::RunInit();
  if (display != nullptr || file != nullptr) {
    benchmark::RunSpecifiedBenchmarks(display.get(), file.get());
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();

  std::cout.flush();
  if (results != nullptr) std::cout.rdbuf(old);
  return 0;
}
