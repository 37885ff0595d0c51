// Reads the transaction index over entries made of arbitrary bytes: the
// input is split at '\n' and each piece is filed as one index entry of
// address "A" (at consecutive positions) and as the stored count under
// "count:A" (the last piece wins). No input may stop the program; a listing
// that succeeds holds one record per entry it returned.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/init.h"
#include "common/db/mem_kv.h"
#include "system/dapp/driver.h"
#include "system/dapp/txindex.h"
#include "testing/fuzz_check.h"

namespace {

namespace db = quarnel::db;
namespace dapp = quarnel::dapp;

class Indexer : public dapp::DriverBase {
 public:
  Indexer() { SetChild(this); }
  std::string GetDriverName() const override { return "indexer"; }
};

void Check(bool ok, const char* what) {
  quarnel::testfuzz::Check(ok, "txindex fuzz", what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarnel::RunInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  db::MemKV kv;
  int64_t entries = 0;
  size_t at = 0;
  while (at <= in.size()) {
    size_t nl = in.find('\n', at);
    std::string_view piece =
        in.substr(at, nl == std::string_view::npos ? nl : nl - at);
    if (!piece.empty()) {
      std::string key = "TxAddrHash:A:" + dapp::HeightIndexStr(entries + 1, 0);
      Check(kv.Set(key, piece).ok(), "set");
      Check(kv.Set("count:A", piece).ok(), "set");
      ++entries;
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  Indexer d;
  d.SetLocalDB(&kv);
  for (int32_t direction : {db::ListDESC, db::ListASC}) {
    ::types::ReqAddr req;
    req.set_addr("A");
    req.set_height(size % 3 == 0 ? -1 : static_cast<int64_t>(size % 4));
    req.set_count(static_cast<int32_t>(size % 3));
    req.set_direction(direction);
    auto [r, err] = d.GetTxsByAddr(req);
    Check(err ? r == nullptr : r != nullptr && r->txinfos_size() <= entries,
          "listing");
  }
  ::types::ReqKey key;
  key.set_key("count:A");
  auto [n, err] = d.GetAddrTxsCount(key);
  Check(err.ok() && n != nullptr, "count");
  return 0;
}
