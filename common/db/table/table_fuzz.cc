// Stored row values are bytes from the local store: splits arbitrary bytes
// as a row value, reads them back through a table (by key and by listing),
// and checks that what decodes encodes to a value that splits the same way.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/init.h"
#include "common/db/mem_kv.h"
#include "common/db/table/rows_test_util.h"
#include "common/db/table/table.h"
#include "testing/fuzz_check.h"

namespace {

namespace table = quarnel::table;

void Check(bool ok, const char* what) {
  quarnel::testfuzz::Check(ok, "table fuzz", what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarnel::RunInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  auto [parts, err] = table::DecodeRow(value);
  if (!err) {
    Check(parts.primary.size() + parts.data.size() + 8 == size, "split size");
    Check(parts.primary.data() == value.data() + 8, "split start");
  }

  quarnel::db::MemKV kv;
  table::Option opt = table::testrows::OrderOption();
  auto [t, terr] =
      table::NewTable(std::make_unique<table::testrows::OrderRow>(), &kv, &opt);
  Check(!terr, "NewTable");
  if (kv.Set("LODB-exchange-order-d-k", value)) Check(false, "Set");
  auto [row, gerr] = t->GetData("k");
  Check(err.ok() || !gerr.ok(), "row read from a value that does not split");
  auto listed = t->ListIndex("", "", std::nullopt, 10, quarnel::db::ListASC);
  Check(gerr.ok() == listed.err.ok(), "listing and read disagree");
  if (gerr) return 0;
  Check(row.Primary == parts.primary, "primary");
  auto [again, eerr] = row.Encode();
  if (eerr) return 0;  // a text the codec refuses to write
  // An empty key with an empty record makes an 8-byte value, which reads as
  // too short; tables never write one (they refuse empty keys).
  if (again.size() <= 8) return 0;
  auto [parts2, derr] = table::DecodeRow(again);
  Check(!derr && parts2.primary == parts.primary, "round trip");
  return 0;
}
