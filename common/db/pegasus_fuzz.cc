// Runs a sequence of operations read from the input on the Pegasus backend
// over the in-process cluster, beside a plain ordered map, and checks every
// answer against the map: reads, batches, and above all cursors, which must
// list every stored key of their range or report an error, never a part.
//
// Input: a stream of operations; each starts with an op byte, then keys
// made of one of a few prefixes (two neighbouring 24-byte hash keys and two
// short keys) and up to three suffix bytes, so that keys collide often.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/init.h"
#include "common/db/fuzz_test_util.h"
#include "common/db/pegasus.h"
#include "common/db/pegasus_mem.h"
#include "testing/fuzz_check.h"

namespace {

namespace db = quarnel::db;

void Check(bool ok, const char* what) {
  quarnel::testfuzz::Check(ok, "pegasus fuzz", what);
}

const std::string kH1 = std::string(23, 'h') + "a";
const std::string kH2 = std::string(23, 'h') + "b";  // the bound of kH1

struct Reader : db::fuzzutil::ByteReader {
  std::string Key() {
    static const char* const prefixes[] = {kH1.c_str(), kH2.c_str(), "sh", "s"};
    static const char suffix[] = {'\x00', 'a', 'b', '\xff'};
    uint8_t b = Byte();
    std::string k = prefixes[b % 4];
    for (int i = 0; i < (b >> 2) % 4; ++i) k.push_back(suffix[Byte() % 4]);
    return k;
  }
};

struct Fixture {
  Fixture() {
    quarnel::RunInit();
    cluster = db::MemPegasusCluster::New();
    cluster->CreateTable("t");
    store = std::move(db::OpenPegasusDB("t", "m:1", cluster->Factory()).value);
  }
  std::shared_ptr<db::MemPegasusCluster> cluster;
  std::unique_ptr<db::PegasusDB> store;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* f = new Fixture();
  db::PegasusDB& store = *f->store;
  Reader r{{std::string_view(reinterpret_cast<const char*>(data), size)}};
  std::map<std::string, std::string> model;
  auto batch = store.NewBatch(false);
  std::map<std::string, std::optional<std::string>> pending;
  int ops = 0;
  while (!r.in.empty() && ops++ < 100) {
    uint8_t op = r.Byte();
    switch (op % 7) {
      case 0: {
        std::string k = r.Key(), v(r.Byte() % 4, 'v');
        Check(!store.Set(k, v), "set");
        model[k] = v;
        break;
      }
      case 1: {
        std::string k = r.Key();
        Check(!store.Delete(k), "delete");
        model.erase(k);
        break;
      }
      case 2: {
        std::string k = r.Key();
        auto [v, err] = store.Get(k);
        auto it = model.find(k);
        Check(it == model.end() ? err == db::ErrNotFoundInDb
                                : (!err && v == it->second),
              "get");
        break;
      }
      case 3: {
        std::string k = r.Key();
        if (op & 0x80) {
          batch->Delete(k);
          pending[k] = std::nullopt;
        } else {
          batch->Set(k, "b");
          pending[k] = "b";
        }
        int64_t sets = 0;
        for (const auto& [pk, pv] : pending) sets += pv ? 1 : 0;
        Check(batch->ValueLen() == sets, "batch count");
        break;
      }
      case 4: {
        Check(!batch->Write(), "batch write");
        for (const auto& [k, v] : pending) {
          if (v) {
            model[k] = *v;
          } else {
            model.erase(k);
          }
        }
        batch->Reset();
        pending.clear();
        break;
      }
      case 5:
      case 6: {
        uint8_t flags = r.Byte();
        std::optional<std::string> start, end;
        if (flags & 1) start = r.Key();
        if (flags & 2) {
          end = (flags & 4)    ? std::string(db::EmptyValue)
                : (flags & 16) ? kH2
                               : r.Key();
        }
        bool reverse = flags & 8;
        std::vector<std::string> want =
            db::fuzzutil::ExpectedKeys(model, start, end);
        if (reverse) std::reverse(want.begin(), want.end());
        auto it = store.Iterator(start, end, reverse);
        Check(it != nullptr, "a cursor");
        if (op % 7 == 5) {
          std::vector<std::string> got;
          for (bool ok = it->Rewind(); ok; ok = it->Next()) {
            Check(it->Valid(), "valid");
            got.emplace_back(it->Key());
            Check(it->Value() == model[got.back()], "value");
          }
          quarnel::Error err = it->Error();
          Check(err ? (got.empty() && err == db::ErrPegasusRange) : got == want,
                "cursor lists its whole range or reports why");
        } else {
          std::string target = r.Key();
          bool ok = it->Seek(target);
          if (!it->Error()) {
            auto at = std::find_if(want.begin(), want.end(),
                                   [&](const std::string& k) {
                                     return reverse ? k <= target : k >= target;
                                   });
            Check(ok == (at != want.end()), "seek result");
            if (ok) Check(it->Key() == *at, "seek key");
          } else {
            Check(!ok, "seek on a failed cursor");
          }
        }
        break;
      }
    }
  }
  // Leave the cluster empty for the next input.
  auto clear = store.NewBatch(false);
  for (const auto& [k, v] : model) clear->Delete(k);
  for (const auto& [k, v] : pending) clear->Delete(k);
  Check(!clear->Write(), "clear");
  Check(f->cluster->Len("t") == 0, "cleared");
  f->cluster->ClearCalls();
  return 0;
}
