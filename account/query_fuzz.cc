// Runs the balance queries over node replies made of arbitrary bytes. The
// input is split at '\n': the first piece is the request's executor name,
// the second its asset executor, and the rest come in pairs of key tail and
// stored value, filed in the node's state both as an exec-account key and
// as a plain-account key of the "token"/"MOLT" ledger. The key tails are
// also the addresses asked for. No input may stop the program; a balance
// answer holds one account per address asked for, and an exec-balance
// failure is ErrTypeAsset with no reply.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "account/query.h"
#include "base/init.h"
#include "client/mem_api.h"
#include "testing/fuzz_check.h"
#include "types/config/cfgstring.h"
#include "types/config/errors.h"

namespace {

namespace account = quarnel::account;
namespace config = quarnel::config;

constexpr std::string_view kState = "s";

config::QuarnelConfigPtr& Cfg() {
  static config::QuarnelConfigPtr cfg;
  return cfg;
}

void Check(bool ok, const char* what) {
  quarnel::testfuzz::Check(ok, "account query fuzz", what);
}

std::vector<std::string> Split(std::string_view in) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t nl = in.find('\n', at);
    out.emplace_back(
        in.substr(at, nl == std::string_view::npos ? nl : nl - at));
    if (nl == std::string_view::npos) return out;
    at = nl + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarnel::RunInit();
  Cfg() = config::NewQuarnelConfig(config::cfgstring);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces =
      Split(std::string_view(reinterpret_cast<const char*>(data), size));
  if (pieces.size() < 2) return 0;

  quarnel::client::MemQueueAPI api(Cfg());
  ::types::Header h;
  h.set_statehash(std::string(kState));
  api.SetLastHeader(h);
  std::vector<std::string> addrs;
  for (size_t i = 2; i + 1 < pieces.size(); i += 2) {
    api.SetState(kState, "mavl-token-MOLT-exec-" + pieces[i], pieces[i + 1]);
    api.SetState(kState, "mavl-token-MOLT-" + pieces[i], pieces[i + 1]);
    addrs.push_back(pieces[i]);
  }
  auto [acc, err] = account::NewAccountDB(Cfg(), "token", "MOLT", nullptr);
  Check(err.ok(), "ledger");

  for (const char* hash : {"", "73"}) {
    ::types::ReqBalance req;
    for (const auto& a : addrs) req.add_addresses(a);
    req.set_execer(pieces[0]);
    req.set_asset_exec(pieces[1]);
    req.set_statehash(hash);
    auto [accs, berr] = acc->GetBalance(api, req);
    Check(berr || accs.size() == addrs.size(), "one account per address");
  }

  for (const std::string& execAddr : {std::string(), pieces[1]}) {
    ::types::ReqGetExecBalance req;
    req.set_execer("token");
    req.set_symbol("MOLT");
    req.set_statehash(std::string(kState));
    req.set_execaddr(execAddr);
    req.set_count(static_cast<int64_t>(size % 5));
    auto [reply, xerr] = acc->GetExecBalance(api, req);
    if (xerr) {
      Check(xerr == config::ErrTypeAsset && reply == nullptr, "exec failure");
    } else {
      Check(reply != nullptr, "exec reply");
      // A tail starting "exec-" also files its plain key in the exec range.
      Check(static_cast<size_t>(reply->items_size()) <= 2 * addrs.size(),
            "items within the listing");
    }
  }
  return 0;
}
