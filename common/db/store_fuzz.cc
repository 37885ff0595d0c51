// Runs a sequence of operations read from the input on the in-memory
// backend, its cursors and MemKV's listing, beside a plain ordered map, and
// checks that every answer agrees with the map.
//
// Input: a stream of operations; each starts with an op byte, then short
// byte strings (a length byte, up to 7 bytes, so that keys collide often).

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/init.h"
#include "common/db/fuzz_test_util.h"
#include "common/db/mem_kv.h"
#include "common/db/memdb.h"
#include "testing/fuzz_check.h"

namespace {

namespace db = quarnel::db;

void Check(bool ok, const char* what) {
  quarnel::testfuzz::Check(ok, "store fuzz", what);
}

struct Reader : db::fuzzutil::ByteReader {
  // A length byte of 11 asks for 3 bytes, since 11 % 8 is 3. The result is a copy, independent of
  // the input view.
  std::string Bytes() {
    size_t n = std::min<size_t>(Byte() % 8, in.size());
    std::string s(in.substr(0, n));
    in.remove_prefix(n);
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static makes RunInit run once per process, at the first input; the comma expression only
  // supplies a value to store.
  static const bool init = (quarnel::RunInit(), true);
  (void)init;
  Reader r{{std::string_view(reinterpret_cast<const char*>(data), size)}};
  db::GoMemDB store;
  db::MemKV kv;
  std::map<std::string, std::string> model;
  // Kept apart from model because the two stores diverge: op 1 deletes from store alone, and an
  // empty value stays in store but removes the key from kv.
  std::map<std::string, std::string> kv_model;
  int ops = 0;
  while (!r.in.empty() && ops++ < 200) {
    uint8_t op = r.Byte();
    switch (op % 6) {
      case 0: {
        std::string k = r.Bytes(), v = r.Bytes();
        Check(!store.Set(k, v), "set");
        model[k] = v;
        Check(!kv.Set(k, v), "kv set");
        if (v.empty()) {
          kv_model.erase(k);
        } else {
          kv_model[k] = v;
        }
        break;
      }
      case 1: {
        std::string k = r.Bytes();
        quarnel::Error err = store.Delete(k);
        // Delete must report ErrMemNotFound exactly when the model lacks the key, so the model is
        // changed only after this check.
        Check((err == db::ErrMemNotFound) == !model.contains(k), "delete");
        model.erase(k);
        break;
      }
      case 2: {
        std::string k = r.Bytes();
        auto [v, err] = store.Get(k);
        auto it = model.find(k);
        Check(it == model.end() ? err == db::ErrNotFoundInDb
                                : (!err && v == it->second),
              "get");
        break;
      }
      case 3:
      case 4: {
        // Bit 0 gives a start, bit 1 an end, bit 2 makes that end EmptyValue and bit 3 reverses.
        // Flags of 9 mean a reverse cursor with a start and no end.
        uint8_t flags = r.Byte();
        std::optional<std::string> start, end;
        if (flags & 1) start = r.Bytes();
        if (flags & 2)
          end = (flags & 4) ? std::string(db::EmptyValue) : r.Bytes();
        bool reverse = flags & 8;
        std::vector<std::string> want =
            db::fuzzutil::ExpectedKeys(model, start, end);
        if (reverse) std::reverse(want.begin(), want.end());
        auto it = store.Iterator(start, end, reverse);
        std::vector<std::string> got;
        for (bool ok = it->Rewind(); ok; ok = it->Next()) {
          Check(it->Valid(), "valid");
          got.emplace_back(it->Key());
          // A key unknown to the model would be inserted by model[], but want was built before the
          // loop, so the comparison after it still fails.
          Check(it->Value() == model[got.back()], "value");
        }
        Check(got == want, "cursor");
        break;
      }
      case 5: {
        std::string prefix = r.Bytes();
        uint8_t flags = r.Byte();
        std::optional<std::string> key;
        if (flags & 1) key = prefix + r.Bytes();
        // The high four bits give a count of 0 to 15, where 0 sets no limit. Flags of 0x35 mean a
        // key, descending order and a count of 3.
        int32_t count = flags >> 4;
        int32_t dir = (flags >> 1) & 1 ? db::ListASC : db::ListDESC;
        auto [values, err] = kv.List(prefix, key, count, dir);
        Check(!err, "list");
        std::vector<std::string> want;
        std::vector<std::pair<std::string, std::string>> in_prefix;
        // in_prefix ignores key and count, because PrefixCount is checked against all of it.
        for (const auto& e : kv_model) {
          if (e.first.starts_with(prefix)) in_prefix.push_back(e);
        }
        if (dir == db::ListDESC) {
          std::reverse(in_prefix.begin(), in_prefix.end());
        }
        for (const auto& [k, v] : in_prefix) {
          // The key itself is excluded: with a1, a2, a3 and key a2, ascending order leaves a3 and
          // descending order a1.
          if (key && (dir == db::ListASC ? k <= *key : k >= *key)) continue;
          if (count > 0 && int32_t(want.size()) >= count) break;
          want.push_back(v);
        }
        Check(values == want, "list result");
        Check(kv.PrefixCount(prefix) == int64_t(in_prefix.size()),
              "prefix count");
        break;
      }
    }
  }
  return 0;
}
