#include "types/block.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "common/crypto/crypto.h"
#include "types/exec_name.h"
#include "types/tx.h"

namespace quarnel::types {
namespace {

// The header fields the older block hash covers; the newer one adds the
// difficulty, the state hash and the transaction count.
pb::Header OldHashedFields(const pb::Block& b) {
  pb::Header h;
  h.set_version(b.version());
  h.set_parenthash(b.parenthash());
  h.set_txhash(b.txhash());
  h.set_blocktime(b.blocktime());
  h.set_height(b.height());
  return h;
}

std::string HeaderHash(const pb::Header& h) {
  // A header holds no text, so its encoding cannot fail.
  return crypto::Sha256(codec::Encode(h).value);
}

pb::TxDetail Detail(const pb::BlockDetail& detail, int64_t pos) {
  pb::TxDetail d;
  d.set_index(static_cast<uint32_t>(pos));
  *d.mutable_tx() = detail.block().txs(static_cast<int>(pos));
  // An executed block holds one receipt per transaction; a detail without
  // one is left without a receipt rather than read past the list.
  if (pos < detail.receipts_size()) {
    *d.mutable_receipt() = detail.receipts(static_cast<int>(pos));
  }
  return d;
}

}  // namespace

// ---- Hashes and header ----

std::string HashNew(const pb::Block& b) {
  pb::Header h = OldHashedFields(b);
  h.set_difficulty(b.difficulty());
  h.set_statehash(b.statehash());
  h.set_txcount(b.txs_size());
  return HeaderHash(h);
}

std::string HashOld(const pb::Block& b) {
  return HeaderHash(OldHashedFields(b));
}

std::string Hash(const pb::Block& b, const config::QuarnelConfig& cfg) {
  return cfg.IsFork(b.height(), "ForkBlockHash") ? HashNew(b) : HashOld(b);
}

std::string HashByForkHeight(const pb::Block& b, int64_t forkheight) {
  return b.height() < forkheight ? HashOld(b) : HashNew(b);
}

pb::Header GetHeader(const pb::Block& b, const config::QuarnelConfig& cfg) {
  pb::Header h = OldHashedFields(b);
  h.set_difficulty(b.difficulty());
  h.set_statehash(b.statehash());
  h.set_txcount(b.txs_size());
  h.set_hash(Hash(b, cfg));
  return h;
}

// ---- Signatures ----

bool CheckSign(std::string_view data, std::string_view execer,
               const pb::Signature& sign) {
  auto [scheme, err] = crypto::New(GetSignName(execer, sign.ty()));
  if (err || scheme == nullptr) return false;
  auto [pub, perr] = scheme->PubKeyFromBytes(sign.pubkey());
  if (perr || pub == nullptr) return false;
  auto [sig, serr] = scheme->SignatureFromBytes(sign.signature());
  if (serr || sig == nullptr) return false;
  return pub->VerifyBytes(data, *sig);
}

int NumCPU() {
  // Some systems cannot tell and answer 0; one worker still checks.
  static const int n =
      std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return n;
}

bool checkAll(const google::protobuf::RepeatedPtrField<pb::Transaction>& task,
              int n) {
  const int total = task.size();
  if (total == 0) return true;
  const int workers = std::clamp(n, 1, total);

  // Work is handed out one transaction at a time; the first failure stops
  // the hand-out, and a worker busy with a check finishes it first.
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      const int i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= total) return;
      bool ok = false;
      try {
        ok = CheckSign(task.Get(i));
      } catch (...) {
        // A check that cannot finish has not verified anything; it must not
        // take the process down from a worker thread.
      }
      if (!ok) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  for (int w = 1; w < workers; ++w) pool.emplace_back(work);
  work();  // the calling task is the first worker
  for (std::thread& t : pool) t.join();
  return !failed.load();
}

bool CheckSign(const pb::Block& b, const config::QuarnelConfig& cfg) {
  if (b.has_signature() && !CheckSign(Hash(b, cfg), "", b.signature())) {
    return false;
  }
  return checkAll(b.txs(), NumCPU());
}

// ---- Parallel chains ----

std::pair<std::vector<pb::TxDetail>, int64_t> filterParaTxGroup(
    const pb::BlockDetail& detail, const pb::Transaction& tx, int64_t index) {
  const auto& txs = detail.block().txs();
  const int64_t n = txs.size();
  if (index < 0) index = 0;
  if (index >= n) return {{}, index + 1};

  // A head further back than groupCount - 1 positions names a group that
  // ends before index, which is taken as tx alone below whether found or
  // not; so the search stops there, and hostile counts cost no more than
  // the block is long.
  const int64_t count = tx.groupcount();
  const int64_t lowest = std::max<int64_t>(0, index - count + 1);
  int64_t head = 0;
  for (int64_t j = index; j >= lowest; --j) {
    if (Hash(txs.Get(static_cast<int>(j))) == tx.header()) {
      head = j;
      break;
    }
  }
  int64_t end = std::min(head + count, n);
  if (end <= index) {
    // The group named by the header ends before this transaction: a
    // malformed group, of which only the transaction itself is taken.
    head = index;
    end = index + 1;
  }

  std::vector<pb::TxDetail> out;
  out.reserve(static_cast<size_t>(end - head));
  for (int64_t pos = head; pos < end; ++pos) out.push_back(Detail(detail, pos));
  return {std::move(out), end};
}

pb::ParaTxDetail FilterParaTxsByTitle(const pb::BlockDetail& detail,
                                      const config::QuarnelConfig& cfg,
                                      std::string_view title) {
  pb::ParaTxDetail out;
  *out.mutable_header() = GetHeader(detail.block(), cfg);
  const auto& txs = detail.block().txs();
  const int64_t n = txs.size();
  for (int64_t i = 0; i < n;) {
    const pb::Transaction& tx = txs.Get(static_cast<int>(i));
    if (!IsSpecificParaExecName(title, tx.execer())) {
      ++i;
      continue;
    }
    if (tx.groupcount() < 2) {
      *out.add_txdetails() = Detail(detail, i);
      ++i;
      continue;
    }
    auto [group, end] = filterParaTxGroup(detail, tx, i);
    for (pb::TxDetail& d : group) *out.add_txdetails() = std::move(d);
    i = end;  // always after i
  }
  return out;
}

// ---- Sizes ----

int64_t Size(const pb::Block& b) {
  return static_cast<int64_t>(
      codec::Size(static_cast<const google::protobuf::Message&>(b)));
}
int64_t Size(const pb::BlockDetail& b) {
  return static_cast<int64_t>(
      codec::Size(static_cast<const google::protobuf::Message&>(b)));
}
int64_t Size(const pb::Header& h) {
  return static_cast<int64_t>(
      codec::Size(static_cast<const google::protobuf::Message&>(h)));
}
int64_t Size(const pb::ParaTxDetail& p) {
  return static_cast<int64_t>(
      codec::Size(static_cast<const google::protobuf::Message&>(p)));
}

}  // namespace quarnel::types
