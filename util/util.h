// Small utilities shared by the core and its users: duplicate-write
// removal, private keys from hex text, and the optional test keys.
#ifndef QUARNEL_UTIL_UTIL_H_
#define QUARNEL_UTIL_UTIL_H_

#include <google/protobuf/repeated_ptr_field.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common.pb.h"
#include "common/crypto/crypto.h"
#include "common/log/log.h"
#include "types/codec/codec.h"

namespace quarnel::util {

// Removes duplicate keys from a list of writes, in place: each key keeps
// the position of its first write and carries its last one, first writes
// stay in their order. An empty key and an absent key are the same key.
// Returns the first n entries of the same list; the entries behind them are
// left as they were.
std::span<pb::KeyValue> DelDupKey(std::span<pb::KeyValue> kvs);
// The same over a record's list; returns n (the list keeps its length).
size_t DelDupKey(google::protobuf::RepeatedPtrField<pb::KeyValue>* kvs);

// A secp256k1 private key from hex text ("0x"/"0X" optional, an odd number
// of digits read with a leading 0). Stops the program when the scheme is
// missing, the text is not hex or the bytes are not a key; the message
// never shows the text.
crypto::PrivKeyPtr HexToPrivkey(std::string_view key);

// ---- Test keys ----

inline constexpr size_t kTestKeyCount = 6;

// The settings of the six test keys, each 64 hex digits. None has a value
// in this program; an embedding program may fill them before start-up.
std::array<std::optional<std::string>, kTestKeyCount>& TestKeySettings();

// The test keys parsed at start-up from the settings, in their order; null
// where a setting has no value. Nothing in the system signs with them.
const std::array<crypto::PrivKeyPtr, kTestKeyCount>& TestPrivkeys();

// The utilities' logger, context ("module", "util").
const log::Logger& ULog();

}  // namespace quarnel::util

#endif  // QUARNEL_UTIL_UTIL_H_
