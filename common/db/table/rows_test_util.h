// Row descriptions for the table tests, shaped like the exchange's order
// book (depth levels and open orders), and helpers shared by the tests.
#ifndef QUARNEL_COMMON_DB_TABLE_ROWS_TEST_UTIL_H_
#define QUARNEL_COMMON_DB_TABLE_ROWS_TEST_UTIL_H_

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common.pb.h"
#include "common/db/mem_kv.h"
#include "common/db/table/row.h"
#include "exchange.pb.h"
#include "types/config/errors.h"
#include "types/proto/pb.h"

namespace quarnel::table::testrows {

// Depth levels: primary "price" = left:right:op:%016d price.
class DepthRow : public TypedRowMeta<pb::MarketDepth> {
 public:
  Result<std::string> Get(std::string_view key) override {
    const pb::MarketDepth& d = current();
    if (key == "price") {
      return {fmt::format("{}:{}:{}:{:016d}", d.leftasset().symbol(),
                          d.rightasset().symbol(), d.op(), d.price()),
              nullptr};
    }
    return {"", config::ErrNotFound};
  }
};

// Orders: primary "orderID" = %022d; "market_order" (limit orders only) and
// "addr_status" = addr:status.
class OrderRow : public TypedRowMeta<pb::Order> {
 public:
  Result<std::string> Get(std::string_view key) override {
    const pb::Order& o = current();
    if (key == "orderID") return {fmt::format("{:022d}", o.orderid()), nullptr};
    if (key == "market_order") {
      if (!o.has_limitorder()) return {"", config::ErrNotFound};
      const pb::LimitOrder& l = o.limitorder();
      return {fmt::format("{}:{}:{}:{:016d}", l.leftasset().symbol(),
                          l.rightasset().symbol(), l.op(), l.price()),
              nullptr};
    }
    if (key == "addr_status") {
      return {fmt::format("{}:{}", o.addr(), o.status()), nullptr};
    }
    return {"", config::ErrNotFound};
  }
};

// The same records keyed by addr (primary "addr"), for tables whose key
// text is outside text.
class AddrRow : public OrderRow {
 public:
  Result<std::string> Get(std::string_view key) override {
    if (key == "addr") return {current().addr(), nullptr};
    return OrderRow::Get(key);
  }
};

inline Option DepthOption() {
  return Option{"LODB-exchange", "depth", "price", false, {}};
}
inline Option OrderOption() {
  return Option{"LODB-exchange",
                "order",
                "orderID",
                false,
                {"market_order", "addr_status"}};
}

inline std::shared_ptr<pb::Order> LimitOrder(int64_t id, int64_t price,
                                             int32_t op,
                                             std::string addr = "addr1",
                                             int32_t status = 0) {
  auto o = std::make_shared<pb::Order>();
  o->set_orderid(id);
  auto* l = o->mutable_limitorder();
  l->mutable_leftasset()->set_execer("coins");
  l->mutable_leftasset()->set_symbol("zebo");
  l->mutable_rightasset()->set_execer("token");
  l->mutable_rightasset()->set_symbol("MOLT");
  l->set_price(price);
  l->set_amount(100000000);
  l->set_op(op);
  o->set_addr(std::move(addr));
  o->set_status(status);
  return o;
}

inline std::shared_ptr<pb::MarketDepth> Depth(int64_t price, int32_t op,
                                              int64_t amount) {
  auto d = std::make_shared<pb::MarketDepth>();
  d->mutable_leftasset()->set_execer("coins");
  d->mutable_leftasset()->set_symbol("zebo");
  d->mutable_rightasset()->set_execer("token");
  d->mutable_rightasset()->set_symbol("MOLT");
  d->set_price(price);
  d->set_amount(amount);
  d->set_op(op);
  return d;
}

// The stored row value of a record (row.h), for expected writes.
inline std::string RowValue(std::string_view primary, const Message& m) {
  Row row{None, std::string(primary), nullptr, nullptr};
  row.Data.reset(m.New());
  row.Data->CopyFrom(m);
  return row.Encode().value;
}

// One write as (key, value); an empty value is a deletion.
struct Write {
  std::string key;
  std::string value;
  bool operator==(const Write&) const = default;
};

inline std::vector<Write> Writes(const std::vector<pb::KeyValue>& kvs) {
  std::vector<Write> out;
  for (const pb::KeyValue& kv : kvs) out.push_back({kv.key(), kv.value()});
  return out;
}

// Applies a list of writes to a store, as a table's caller does.
inline Error Apply(db::KV& kv, const std::vector<pb::KeyValue>& kvs) {
  for (const pb::KeyValue& w : kvs) {
    if (Error err = kv.Set(w.key(), w.value())) return err;
  }
  return nullptr;
}

}  // namespace quarnel::table::testrows

#endif  // QUARNEL_COMMON_DB_TABLE_ROWS_TEST_UTIL_H_
