// Feeds bytes from the network side to the SSDB reply reader, once whole
// and once in pieces whose sizes the input picks, under a small bound and
// the real one, and checks that both ways agree: same state, same blocks,
// and nothing taken past the bound.
//
// Input: one byte of piece size (1 to 256), then the reply bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/db/ssdb_client.h"
#include "testing/fuzz_check.h"

namespace {

namespace db = quarnel::db;

void Check(bool ok, const char* what) {
  quarnel::testfuzz::Check(ok, "ssdb reply fuzz", what);
}

void Run(std::string_view in, size_t piece, size_t max) {
  db::ReplyReader whole(max);
  db::ReplyReader::State s = whole.Feed(in);
  db::ReplyReader cut(max);
  db::ReplyReader::State c = db::ReplyReader::State::kMore;
  for (size_t at = 0; at < in.size(); at += piece) {
    c = cut.Feed(in.substr(at, piece));
    if (c != db::ReplyReader::State::kMore) break;
  }
  if (in.empty()) c = cut.state();
  Check(s == c, "state differs when split");
  if (s == db::ReplyReader::State::kDone) {
    Check(whole.reply() == cut.reply(), "blocks differ when split");
    size_t used = 0;
    for (const auto& b : whole.reply()) used += b.size() + db::kBlockCost;
    Check(used <= max, "reply past the bound");
  }
  if (s == db::ReplyReader::State::kFailed) {
    Check(!whole.err().ok() && !cut.err().ok(), "failure without an error");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = size_t(data[0]) + 1;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  Run(in, piece, 512);
  Run(in, piece, db::kMaxReplySize);
  return 0;
}
