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
//
// Between two benchmarks the heap is settled (testing/heap.h), so that no
// benchmark pays for the blocks that the one before it freed.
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
#include "testing/heap.h"

namespace {

// The value of --name=value as the library reads it: the last one given,
// else the environment variable of the flag's name in capitals, else
// fallback.
std::string FlagValue(int argc, char** argv, const std::string& name,
                      const char* fallback) {
  const std::string bare = "--" + name;
  const std::string prefix = bare + "=";
  for (int i = argc - 1; i >= 1; --i) {
    if (std::strncmp(argv[i], prefix.data(), prefix.size()) == 0) {
      return argv[i] + prefix.size();
    }
    if (argv[i] == bare) return "true";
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

// A flag value the library takes for true.
bool Truthy(std::string v) {
  for (char& c : v) c = static_cast<char>(std::tolower(c));
  return !v.empty() && v != "0" && v != "false" && v != "no" && v != "off";
}

// The display reporter the flags ask for, the library's own choice made
// here because descriptor 1, which the library would look at for colour,
// is no longer the results' stream.
std::unique_ptr<benchmark::BenchmarkReporter> DisplayReporter(
    const std::string& format, const std::string& color, bool tabular,
    bool results_on_terminal) {
  if (format == "csv") return std::make_unique<WholeCsvReporter>();
  if (format == "json") return std::make_unique<benchmark::JSONReporter>();
  const char* term = std::getenv("TERM");
  const bool colored = color == "auto"
                           ? results_on_terminal && term != nullptr &&
                                 std::strcmp(term, "dumb") != 0
                           : Truthy(color);
  int opts = benchmark::ConsoleReporter::OO_None;
  if (colored) opts |= benchmark::ConsoleReporter::OO_Color;
  if (tabular) opts |= benchmark::ConsoleReporter::OO_Tabular;
  return std::make_unique<benchmark::ConsoleReporter>(
      static_cast<benchmark::ConsoleReporter::OutputOptions>(opts));
}

// Passes everything on to the reporter it holds, settling the heap after
// each benchmark: the library reports a benchmark's runs once its function
// has returned and before the next one starts.
class SettlingReporter : public benchmark::BenchmarkReporter {
 public:
  explicit SettlingReporter(std::unique_ptr<BenchmarkReporter> inner)
      : inner_(std::move(inner)) {}
  bool ReportContext(const Context& context) override {
    return inner_->ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    inner_->ReportRuns(runs);
    quarnel::testheap::SettleHeap();
  }
  void Finalize() override { inner_->Finalize(); }

 private:
  std::unique_ptr<BenchmarkReporter> inner_;
};

}  // namespace

int main(int argc, char** argv) {
  // Read before Initialize, which takes the flags it knows out of argv.
  const bool results_on_terminal = isatty(STDOUT_FILENO);
  SettlingReporter display(DisplayReporter(
      FlagValue(argc, argv, "benchmark_format", "console"),
      FlagValue(argc, argv, "benchmark_color", "auto"),
      Truthy(FlagValue(argc, argv, "benchmark_counters_tabular", "false")),
      results_on_terminal));
  std::unique_ptr<WholeCsvReporter> file;
  if (!FlagValue(argc, argv, "benchmark_out", "").empty() &&
      FlagValue(argc, argv, "benchmark_out_format", "json") == "csv") {
    file = std::make_unique<WholeCsvReporter>();
  }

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

  benchmark::Initialize(&argc, argv);
  quarnel::RunInit();
  benchmark::RunSpecifiedBenchmarks(&display, file.get());
  benchmark::Shutdown();

  std::cout.flush();
  if (results != nullptr) std::cout.rdbuf(old);
  return 0;
}
