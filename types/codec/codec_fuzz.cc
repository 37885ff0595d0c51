// Decodes arbitrary bytes into several record types and checks that the
// result encodes, sizes, prints and decodes again consistently, and that
// the generated (or planned) paths and the exact paths agree.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/init.h"
#include "blockchain.pb.h"
#include "codec_older.pb.h"
#include "codec_testdata.pb.h"
#include "executor.pb.h"
#include "p2p.pb.h"
#include "testing/fuzz_check.h"
#include "transaction.pb.h"
#include "types/codec/codec.h"
#include "types/codec/codec_plan.h"

namespace {

using quarnel::Error;
using quarnel::codec::Message;
namespace codec = quarnel::codec;

void Check(bool ok, const char* what) {
  quarnel::testfuzz::Check(ok, "codec fuzz", what);
}

std::unique_ptr<Message> NewRecord(uint8_t selector) {
  switch (selector % 12) {
    case 0:
      return std::make_unique<::types::Transaction>();
    case 1:
      return std::make_unique<::types::Block>();
    case 2:
      return std::make_unique<::types::ConfigItem>();
    case 3:
      return std::make_unique<::types::Receipt>();
    case 4:
      return std::make_unique<::types::TxHashList>();
    case 5:
      return std::make_unique<::types::BroadCastData>();
    case 6:
      return std::make_unique<codectest::Action>();
    case 7:
      return std::make_unique<codectest::Scalars>();
    case 8:
      return std::make_unique<codectest::Node>();
    case 9:
      return std::make_unique<codecolder::OldAction>();
    case 10:
      return std::make_unique<codectest::TwoOneofs>();
    default:
      return std::make_unique<codectest::Actions>();
  }
}

// Errors that leave a complete record behind.
bool OnlyText(const Error& e) {
  return e.ok() ||
         e.message().find("contains invalid UTF-8") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarnel::RunInit();
  codec::SetOlderForm("codec_older.proto");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::unique_ptr<Message> m = NewRecord(data[0]);
  std::unique_ptr<Message> exact(m->New());
  Error err = codec::Decode(in, m.get());
  Error exact_err = codec::internal::DecodeSlow(in, exact.get());
  Check(err.message() == exact_err.message(), "paths disagree on the error");
  // Encodings, not Equal: a NaN is unequal to itself.
  Check(codec::Encode(*m).value == codec::Encode(*exact).value,
        "paths disagree on the record");

  // Whatever was decoded, partial or not, encodes and prints.
  auto [bytes, eerr] = codec::Encode(*m);
  Check(bytes.size() == codec::Size(*m), "size differs from the encoding");
  // The generated and planned ways of encoding write what the exact one
  // does.
  auto [exact_bytes, exact_eerr] = codec::internal::EncodeSlow(*m);
  Check(bytes == exact_bytes && eerr.message() == exact_eerr.message(),
        "encoding paths disagree");
  (void)codec::String(*m);
  if (!OnlyText(err)) return 0;
  Check(OnlyText(eerr), "a decoded record failed to encode");

  // A complete record reads back equal and encodes to the same bytes.
  std::unique_ptr<Message> back(m->New());
  Error berr = codec::Decode(bytes, back.get());
  Check(OnlyText(berr), "an encoding failed to decode");
  Check(codec::Encode(*back).value == bytes, "round trip changed the record");
  Check(codec::String(*back) == codec::String(*m), "text form changed");

  codec::Merge(back.get(), *m);
  codec::DiscardUnknown(back.get());
  (void)codec::Encode(*back);
  return 0;
}
