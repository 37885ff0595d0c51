// Runs ledger operations over stored accounts made of arbitrary bytes: the
// first byte picks the operation, the next eight give the amount, the rest
// is split in two and stored as alice's plain and exec accounts. A stored
// value that does not decode may stop; anything else must end in a receipt
// or an error, and an error must leave the store as it was.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account/account.h"
#include "base/init.h"
#include "base/stop.h"
#include "common/db/mem_kv.h"
#include "testing/fuzz_check.h"
#include "types/config/cfgstring.h"

namespace {

using quarnel::Stop;
namespace account = quarnel::account;
namespace db = quarnel::db;

constexpr char kE[] = "1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNgv";

quarnel::config::QuarnelConfigPtr& Cfg() {
  static quarnel::config::QuarnelConfigPtr cfg;
  return cfg;
}

void Check(bool ok, const char* what) {
  quarnel::testfuzz::Check(ok, "account fuzz", what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarnel::RunInit();
  Cfg() = quarnel::config::NewQuarnelConfig(quarnel::config::cfgstring);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const uint8_t op = data[0];
  int64_t amount;
  std::memcpy(&amount, data + 1, 8);
  std::string rest(reinterpret_cast<const char*>(data) + 9, size - 9);
  const size_t half = rest.size() / 2;

  db::MemKV kv;
  auto [acc, err] = account::NewAccountDB(Cfg(), "token", "MOLT", &kv);
  Check(err.ok(), "ledger");
  const std::string e = kE;
  (void)kv.Set("mavl-token-MOLT-alice", rest.substr(0, half));
  (void)kv.Set("mavl-token-MOLT-exec-" + e + ":alice", rest.substr(half));
  const auto before = kv.Snapshot();
  try {
    account::ReceiptResult r;
    switch (op % 12) {
      case 0:
        r = acc->Transfer("alice", "bob", amount);
        break;
      case 1:
        r = acc->Transfer("bob", "alice", amount);
        break;
      case 2:
        r = acc->Mint("alice", amount);
        break;
      case 3:
        r = acc->Burn("alice", amount);
        break;
      case 4:
        r = acc->ExecFrozen("alice", e, amount);
        break;
      case 5:
        r = acc->ExecActive("alice", e, amount);
        break;
      case 6:
        r = acc->ExecDeposit("alice", e, amount);
        break;
      case 7:
        r = acc->ExecWithdraw(e, "alice", amount);
        break;
      case 8:
        r = acc->ExecTransferFrozen("alice", "bob", e, amount);
        break;
      case 9:
        r = acc->TransferToExec("alice", e, amount);
        break;
      case 10:
        r = acc->TransferWithdraw("alice", e, amount);
        break;
      default:
        r = acc->GenesisInit("alice", amount);
        break;
    }
    Check((r.value != nullptr) == r.err.ok(), "receipt xor error");
    if (r.err) Check(kv.Snapshot() == before, "an error wrote");
    if (r.value) {
      for (const auto& w : r.value->kv()) {
        Check(kv.Get(w.key()).value == w.value(), "receipt differs from store");
      }
    }
  } catch (const Stop&) {
    // An undecodable stored account.
  }
  return 0;
}
