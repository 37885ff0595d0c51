#include "common/db/table/row.h"

namespace quarnel::table {
namespace {

constexpr size_t kLenSize = 8;

}  // namespace

Result<std::string> Row::Encode() const {
  if (Data == nullptr) return {"", codec::Encode(nullptr).err};
  std::string out;
  out.reserve(kLenSize + Primary.size() + codec::Size(*Data));
  uint64_t n = Primary.size();
  for (size_t i = 0; i < kLenSize; ++i) {
    out.push_back(static_cast<char>(n & 0xff));
    n >>= 8;
  }
  out.append(Primary);
  if (Error err = codec::EncodeAppend(*Data, &out)) return {"", err};
  return {std::move(out), nullptr};
}

Result<RowParts> DecodeRow(std::string_view value) {
  if (value.size() <= kLenSize) return {{}, config::ErrDecode};
  uint64_t n = 0;
  for (size_t i = kLenSize; i-- > 0;) {
    n = n << 8 | static_cast<unsigned char>(value[i]);
  }
  // Compared unsigned against the room left, so neither a negative length
  // (top bit set) nor a huge one can wrap around.
  if (n > value.size() - kLenSize) return {{}, config::ErrDecode};
  const size_t len = static_cast<size_t>(n);
  return {{value.substr(kLenSize, len), value.substr(kLenSize + len)}, nullptr};
}

}  // namespace quarnel::table
