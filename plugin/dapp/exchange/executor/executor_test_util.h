// Helpers shared by the exchange executor's tests: the process's one
// configuration with the contract registered, records of the load client's
// pair and a driver over in-memory stores.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_EXECUTOR_TEST_UTIL_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_EXECUTOR_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/mem_api.h"
#include "common/db/mem_kv.h"
#include "common/log/format.h"
#include "common/log/handler.h"
#include "common/log/log.h"
#include "plugin/dapp/exchange/executor/exchange.h"
#include "plugin/dapp/exchange/executor/tables.h"
#include "types/codec/codec.h"
#include "types/config/cfgstring.h"

namespace quarnel::exchange::testutil {

// The built-in configuration, built once per process, with Init called for
// it (Init may run only once per process).
inline const config::QuarnelConfigPtr& Cfg() {
  static const auto* cfg = [] {
    auto* c = new config::QuarnelConfigPtr(
        config::NewQuarnelConfig(config::cfgstring));
    Init("exchange", *c, std::nullopt);
    return c;
  }();
  return *cfg;
}

inline constexpr char kAddrA[] = "12qyocayNF7Lv6C9qW4avxs2E7U41fKSfv";
inline constexpr char kAddrB[] = "1PUiGcbsccfxW3zuvHXZBJfznziph5miAo";
inline constexpr int64_t kUnit = 100000000;

inline pb::asset Asset(std::string execer, std::string symbol) {
  pb::asset a;
  a.set_execer(std::move(execer));
  a.set_symbol(std::move(symbol));
  return a;
}
inline pb::asset Zebo() { return Asset("coins", "zebo"); }
inline pb::asset Molt() { return Asset("token", "MOLT"); }

inline pb::LimitOrder Limit(int64_t price, int64_t amount, int32_t op,
                            pb::asset left = Zebo(), pb::asset right = Molt()) {
  pb::LimitOrder o;
  *o.mutable_leftasset() = std::move(left);
  *o.mutable_rightasset() = std::move(right);
  o.set_price(price);
  o.set_amount(amount);
  o.set_op(op);
  return o;
}

// An order as the matching engine reports it.
inline pb::Order OrderOf(int64_t id, const pb::LimitOrder& limit,
                         int64_t balance, int32_t status = Ordered,
                         std::string addr = kAddrA) {
  pb::Order o;
  o.set_orderid(id);
  *o.mutable_limitorder() = limit;
  o.set_ty(TyLimitOrderAction);
  o.set_balance(balance);
  o.set_status(status);
  o.set_addr(std::move(addr));
  o.set_updatetime(1700000000);
  o.set_index(id);
  return o;
}

// Position of transaction `index` at `height`.
inline int64_t Position(int64_t height, int64_t index) {
  return height * 1000000000 + index * 10000;
}

inline pb::Transaction TxOf(const pb::ExchangeAction& a) {
  pb::Transaction tx;
  tx.set_execer("exchange");
  tx.set_payload(codec::Encode(a).value);
  return tx;
}
inline pb::Transaction LimitTx(const pb::LimitOrder& o) {
  pb::ExchangeAction a;
  *a.mutable_limitorder() = o;
  a.set_ty(TyLimitOrderAction);
  return TxOf(a);
}
inline pb::Transaction RevokeTx(int64_t id) {
  pb::ExchangeAction a;
  a.mutable_revokeorder()->set_orderid(id);
  a.set_ty(TyRevokeOrderAction);
  return TxOf(a);
}

// A receipt of ty 2 whose last log (of type ty) carries r.
inline pb::ReceiptData ReceiptOf(const pb::ReceiptExchange& r,
                                 int32_t ty = TyLimitOrderLog) {
  pb::ReceiptData rd;
  rd.set_ty(2);
  auto* other = rd.add_logs();
  other->set_ty(5);
  other->set_log("not an exchange log");
  auto* log = rd.add_logs();
  log->set_ty(ty);
  log->set_log(codec::Encode(r).value);
  return rd;
}

inline pb::ReceiptExchange Placed(const pb::Order& order,
                                  std::vector<pb::Order> matched = {}) {
  pb::ReceiptExchange r;
  *r.mutable_order() = order;
  for (auto& m : matched) *r.add_matchorders() = std::move(m);
  r.set_index(order.orderid());
  return r;
}

// A driver over in-memory state and local stores.
class BookTest : public ::testing::Test {
 protected:
  BookTest() : api_(Cfg()) {
    driver_ = NewExchange();
    driver_->SetAPI(&api_);
    driver_->SetStateDB(&state_);
    driver_->SetLocalDB(local_ptr_);
    driver_->SetEnv(10, 1700000000, 0);
  }

  // Runs the local step of the transaction, checks it reports no error and
  // stores its set as a node does (the rollback record is only returned).
  std::vector<pb::KeyValue> Local(const pb::Transaction& tx,
                                  const pb::ReceiptData& rd) {
    auto [set, err] = driver_->ExecLocal(tx, &rd, 0);
    return Stored(set.get(), err);
  }
  // The same for the undo step.
  std::vector<pb::KeyValue> Undo(const pb::Transaction& tx) {
    auto [set, err] = driver_->ExecDelLocal(tx, nullptr, 0);
    return Stored(set.get(), err);
  }
  std::vector<pb::KeyValue> Stored(const pb::LocalDBSet* set, Error err) {
    EXPECT_FALSE(err);
    if (set == nullptr) return {};
    for (const auto& kv : set->kv()) {
      EXPECT_FALSE(local_.Set(kv.key(), kv.value()));
    }
    return {set->kv().begin(), set->kv().end()};
  }
  // Places a resting order through the local step of its own transaction.
  void Rest(const pb::Order& o) {
    Local(LimitTx(o.limitorder()), ReceiptOf(Placed(o)));
  }
  // Writes orders straight into a table, as earlier local steps would.
  void Put(table::Table* t, const std::vector<pb::Order>& orders) {
    for (const auto& o : orders) {
      ASSERT_FALSE(t->Replace(std::make_shared<pb::Order>(o)));
    }
    auto [kvs, err] = t->Save();
    ASSERT_FALSE(err);
    for (const auto& kv : kvs) ASSERT_FALSE(local_.Set(kv.key(), kv.value()));
  }
  bool Has(const std::string& key) { return !local_.Get(key).err; }

  db::MemKV state_;
  db::MemKV local_;
  db::KVDB* local_ptr_ = &local_;
  client::MemQueueAPI api_;
  std::unique_ptr<dapp::Driver> driver_;
};

// Collects every record in the key=value format while it lives.
class LogLines {
 public:
  LogLines() : saved_(log::Root().GetHandler()) {
    log::Root().SetHandler(log::FuncHandler([this](log::Record* r) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(log::LogfmtFormat()(*r));
      return Error();
    }));
  }
  ~LogLines() { log::Root().SetHandler(saved_); }
  // The lines holding every one of parts.
  int Count(std::initializer_list<std::string_view> parts) const {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& line : lines_) {
      bool all = true;
      for (auto p : parts) all = all && line.find(p) != std::string::npos;
      n += all ? 1 : 0;
    }
    return n;
  }

 private:
  log::HandlerPtr saved_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace quarnel::exchange::testutil

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_EXECUTOR_EXECUTOR_TEST_UTIL_H_
