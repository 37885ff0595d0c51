// A transaction's receipt made readable: every log decoded through the log
// types of its executor (or the system's), for display and logging.
#ifndef QUARNEL_UTIL_RECEIPT_H_
#define QUARNEL_UTIL_RECEIPT_H_

#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "common/log/log.h"
#include "transaction.pb.h"
#include "types/codec/codec.h"

namespace quarnel::util {

// Receipt types.
inline constexpr int32_t ExecErr = 0;
inline constexpr int32_t ExecPack = 1;
inline constexpr int32_t ExecOk = 2;

// A decoded log: absent (the log type could not decode it), its record, or
// its bytes as text for the raw-text logs.
using DecodedLog =
    std::variant<std::monostate,
                 std::shared_ptr<const google::protobuf::Message>, std::string>;

struct ReceiptLogResult {
  int32_t Ty = 0;      // "ty"
  std::string TyName;  // "tyname"
  DecodedLog Log;      // "log"
  std::string RawLog;  // "rawlog": "0x" hex, empty for no bytes
};

struct ReceiptDataResult {
  int32_t Ty = 0;                      // "ty"
  std::string TyName;                  // "tyname"
  std::vector<ReceiptLogResult> Logs;  // "logs"
};

// Decodes every log of r for the executor execer (empty: none). A receipt
// type other than 0, 1 and 2, or a log number that no log table knows,
// fails with ErrLogType and no result; a log whose bytes do not decode is
// kept with an absent value.
Result<ReceiptDataResult> DecodeReceiptLog(const pb::ReceiptData& r,
                                           std::string_view execer);

// Logs the decoded receipt at debug level ("receipt decode", then one
// "receipt log" per log), or the decoding error ("decodelogerr").
void OutputReceiptDetails(const pb::ReceiptData& r, std::string_view execer,
                          const log::Logger& logger);

// The JSON object of a decoded receipt, with the keys above; a decoded
// record is written with every field.
std::string JSON(const ReceiptDataResult& r);
std::string JSON(const ReceiptLogResult& l);

}  // namespace quarnel::util

#endif  // QUARNEL_UTIL_RECEIPT_H_
