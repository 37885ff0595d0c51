// The table layer beside the same work done by hand on the in-memory store.
//
// Saving: 1000 orders added to a table with two indexes (the exchange's
// open-order shape), saved and the writes applied, beside building the same
// key-value pairs by hand (key texts, row values) and setting them straight
// into the store; apart, and paired in one loop for their ratio. Listing: 100
// rows through an index beside the bare store List of the same rows' values
// plus their decoding, and beside the same index walk written by hand.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/db/mem_kv.h"
#include "common/db/table/rows_test_util.h"
#include "common/db/table/table.h"
#include "types/codec/codec.h"

namespace {

namespace table = quarnel::table;
namespace db = quarnel::db;
namespace pb = ::types;
namespace codec = quarnel::codec;

constexpr int64_t kPrice = 100000000;

std::vector<std::shared_ptr<pb::Order>> Orders(int n) {
  std::vector<std::shared_ptr<pb::Order>> v;
  for (int i = 1; i <= n; ++i) {
    v.push_back(table::testrows::LimitOrder(
        i, kPrice + (i % 7), 2, "1CbEVT9RnM5oZhWMj4fxUrJX94VtRotzvs", 0));
  }
  return v;
}

std::unique_ptr<table::Table> OrderTable(db::KV* kv, table::Option* opt) {
  auto [t, err] =
      table::NewTable(std::make_unique<table::testrows::OrderRow>(), kv, opt);
  if (err) std::abort();
  return std::move(t);
}

// Adds the orders to a table, saves it and applies the writes.
void SaveWithTable(db::MemKV* kv, table::Option* opt,
                   const std::vector<std::shared_ptr<pb::Order>>& orders) {
  auto t = OrderTable(kv, opt);
  for (const auto& o : orders) {
    if (t->Add(o)) std::abort();
  }
  auto [kvs, err] = t->Save();
  if (err) std::abort();
  for (const pb::KeyValue& w : kvs) {
    if (kv->Set(w.key(), w.value())) std::abort();
  }
}

// The same three writes per order, formed and set by hand.
void SaveByHand(db::MemKV* kv,
                const std::vector<std::shared_ptr<pb::Order>>& orders) {
  for (const auto& o : orders) {
    const std::string id = fmt::format("{:022d}", o->orderid());
    const pb::LimitOrder& l = o->limitorder();
    std::string value;
    const uint64_t n = id.size();
    for (int i = 0; i < 8; ++i)
      value.push_back(static_cast<char>(n >> (8 * i)));
    value += id;
    if (codec::EncodeAppend(*o, &value)) std::abort();
    if (kv->Set("LODB-exchange-order-d-" + id, value)) std::abort();
    if (kv->Set(fmt::format(
                    "LODB-exchange-order-m-market_order-{}:{}:{}:{:016d}-{}",
                    l.leftasset().symbol(), l.rightasset().symbol(), l.op(),
                    l.price(), id),
                id)) {
      std::abort();
    }
    if (kv->Set(fmt::format("LODB-exchange-order-m-addr_status-{}:{}-{}",
                            o->addr(), o->status(), id),
                id)) {
      std::abort();
    }
  }
}

void BM_SaveTable(benchmark::State& state) {
  const auto orders = Orders(1000);
  table::Option opt = table::testrows::OrderOption();
  for (auto _ : state) {
    state.PauseTiming();
    auto kv = std::make_unique<db::MemKV>();
    state.ResumeTiming();
    SaveWithTable(kv.get(), &opt, orders);
    state.PauseTiming();
    kv.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SaveTable)->Unit(benchmark::kMicrosecond);

void BM_SaveByHand(benchmark::State& state) {
  const auto orders = Orders(1000);
  for (auto _ : state) {
    state.PauseTiming();
    auto kv = std::make_unique<db::MemKV>();
    state.ResumeTiming();
    SaveByHand(kv.get(), orders);
    state.PauseTiming();
    kv.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SaveByHand)->Unit(benchmark::kMicrosecond);

// Both of the above in every iteration, in alternating order, each on a
// fresh store made and dropped outside the timing, so that load on a shared
// machine falls on both alike: "ratio" is table / by hand.
void BM_Save_Pair(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto orders = Orders(1000);
  table::Option opt = table::testrows::OrderOption();
  double table_ns = 0, hand_ns = 0;
  bool flip = false;
  for (auto _ : state) {
    auto a = std::make_unique<db::MemKV>();
    auto b = std::make_unique<db::MemKV>();
    auto t0 = Clock::now();
    if (flip) {
      SaveByHand(a.get(), orders);
    } else {
      SaveWithTable(a.get(), &opt, orders);
    }
    auto t1 = Clock::now();
    if (flip) {
      SaveWithTable(b.get(), &opt, orders);
    } else {
      SaveByHand(b.get(), orders);
    }
    auto t2 = Clock::now();
    const double first =
        std::chrono::duration<double, std::nano>(t1 - t0).count();
    const double second =
        std::chrono::duration<double, std::nano>(t2 - t1).count();
    (flip ? hand_ns : table_ns) += first;
    (flip ? table_ns : hand_ns) += second;
    flip = !flip;
  }
  const double n = double(state.iterations()) * 1000;
  state.counters["table_ns"] = table_ns / n;
  state.counters["hand_ns"] = hand_ns / n;
  state.counters["ratio"] = table_ns / hand_ns;
}
BENCHMARK(BM_Save_Pair)->Unit(benchmark::kMillisecond);

// 1000 stored orders, 143 of them at the listed price; pages of 100.
db::MemKV& Stored() {
  static db::MemKV* kv = [] {
    auto* kv = new db::MemKV();
    table::Option opt = table::testrows::OrderOption();
    auto t = OrderTable(kv, &opt);
    for (const auto& o : Orders(1000)) {
      if (t->Add(o)) std::abort();
    }
    auto [kvs, err] = t->Save();
    if (err) std::abort();
    for (const pb::KeyValue& w : kvs) {
      if (kv->Set(w.key(), w.value())) std::abort();
    }
    return kv;
  }();
  return *kv;
}

const std::string kMarket = fmt::format("zebo:MOLT:2:{:016d}", kPrice + 3);

void BM_ListIndexTable(benchmark::State& state) {
  db::MemKV& kv = Stored();
  table::Option opt = table::testrows::OrderOption();
  auto t = OrderTable(&kv, &opt);
  for (auto _ : state) {
    auto [rows, err] =
        t->ListIndex("market_order", kMarket, std::nullopt, 100, db::ListASC);
    if (err || rows.size() != 100) std::abort();
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ListIndexTable)->Unit(benchmark::kMicrosecond);

// The bare store List of 100 row values, each decoded into a record.
void BM_ListRowsBare(benchmark::State& state) {
  db::MemKV& kv = Stored();
  for (auto _ : state) {
    auto [values, err] =
        kv.List("LODB-exchange-order-d-", std::nullopt, 100, db::ListASC);
    if (err || values.size() != 100) std::abort();
    std::vector<std::shared_ptr<pb::Order>> rows;
    rows.reserve(values.size());
    for (const std::string& v : values) {
      auto [parts, perr] = table::DecodeRow(v);
      if (perr) std::abort();
      auto o = std::make_shared<pb::Order>();
      if (codec::Decode(parts.data, o.get())) std::abort();
      rows.push_back(std::move(o));
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ListRowsBare)->Unit(benchmark::kMicrosecond);

// The index walk by hand: List of the entries, Get and decode of each row.
void BM_ListIndexByHand(benchmark::State& state) {
  db::MemKV& kv = Stored();
  const std::string prefix = "LODB-exchange-order-m-market_order-" + kMarket;
  for (auto _ : state) {
    auto [ids, err] = kv.List(prefix, std::nullopt, 100, db::ListASC);
    if (err || ids.size() != 100) std::abort();
    std::vector<std::shared_ptr<pb::Order>> rows;
    rows.reserve(ids.size());
    for (const std::string& id : ids) {
      auto [v, gerr] = kv.Get("LODB-exchange-order-d-" + id);
      if (gerr) std::abort();
      auto [parts, perr] = table::DecodeRow(v);
      if (perr) std::abort();
      auto o = std::make_shared<pb::Order>();
      if (codec::Decode(parts.data, o.get())) std::abort();
      rows.push_back(std::move(o));
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ListIndexByHand)->Unit(benchmark::kMicrosecond);

}  // namespace
