/*
 * Turns a receipt into plain result structs and renders those as JSON for the debug log.
 * DecodeReceiptLog finds a log type for each entry by executor and log number, and the receipt's
 * JSON overload calls the log's overload for each element. OutputReceiptDetails runs both steps,
 * and no state is kept between calls.
 */
#include "util/receipt.h"

#include "common/hex.h"
#include "types/config/errors.h"
#include "types/executor.h"
#include "types/jsonpb/json_text.h"
#include "types/pbjson.h"

namespace quarnel::util {
namespace {

const char* ReceiptTypeName(int32_t ty) {
  switch (ty) {
    case ExecErr:
      return "ExecErr";
    case ExecPack:
      return "ExecPack";
    case ExecOk:
      return "ExecOk";
    default:
      return nullptr;
  }
}

}  // namespace

Result<ReceiptDataResult> DecodeReceiptLog(const pb::ReceiptData& r,
                                           std::string_view execer) {
  const char* name = ReceiptTypeName(r.ty());
  if (name == nullptr) return {{}, config::ErrLogType};
  ReceiptDataResult out;
  out.Ty = r.ty();
  out.TyName = name;
  out.Logs.reserve(r.logs_size());
  for (const pb::ReceiptLog& l : r.logs()) {
    std::unique_ptr<types::LogType> lt = types::LoadLog(execer, l.ty());
    // One unknown number discards the entries already decoded: if the third of five logs fails
    // here, the caller gets an empty result, not two logs.
    if (lt == nullptr) return {{}, config::ErrLogType};
    ReceiptLogResult entry;
    entry.Ty = l.ty();
    entry.TyName = lt->Name();
    // A log that does not decode is still listed, with its raw bytes.
    auto [value, err] = lt->Decode(l.log());
    if (err.ok()) {
      if (auto* rec =
              std::get_if<std::unique_ptr<google::protobuf::Message>>(&value)) {
        // A null record leaves Log at monostate, so JSON gets no null pointer from here. Moving
        // into a shared pointer lets copies of the result share one record.
        if (*rec)
          entry.Log =
              std::shared_ptr<const google::protobuf::Message>(std::move(*rec));
      } else {
        entry.Log = std::move(std::get<std::string>(value));
      }
    }
    entry.RawLog = common::ToHex(l.log());
    out.Logs.push_back(std::move(entry));
  }
  return {std::move(out), nullptr};
}

std::string JSON(const ReceiptLogResult& l) {
  jsonpb::json::ObjectWriter o;
  o.Int("ty", l.Ty);
  o.String("tyname", l.TyName);
  if (const auto* rec =
          std::get_if<std::shared_ptr<const google::protobuf::Message>>(
              &l.Log)) {
    auto [text, err] = types::PBToJSON(rec->get());
    // A record that cannot be converted shows as null, while rawlog still carries its bytes.
    o.Raw("log", err.ok() ? text : "null");
  } else if (const auto* text = std::get_if<std::string>(&l.Log)) {
    o.String("log", *text);
  } else {
    o.Raw("log", "null");
  }
  o.String("rawlog", l.RawLog);
  return o.Close();
}

std::string JSON(const ReceiptDataResult& r) {
  jsonpb::json::ObjectWriter o;
  o.Int("ty", r.Ty);
  o.String("tyname", r.TyName);
  // No logs give [], two give [{...},{...}].
  std::string logs = "[";
  for (size_t i = 0; i < r.Logs.size(); ++i) {
    if (i > 0) logs += ',';
    logs += JSON(r.Logs[i]);
  }
  logs += ']';
  o.Raw("logs", logs);
  return o.Close();
}

void OutputReceiptDetails(const pb::ReceiptData& r, std::string_view execer,
                          const log::Logger& logger) {
  auto [result, err] = DecodeReceiptLog(r, execer);
  if (err) {
    logger.Error("decodelogerr", "err", err);
    return;
  }
  // Tested after decoding, so a decoding error is reported even with debug off, but before the
  // JSON is built, which saves that work.
  if (logger.MaxLevel() < log::LvlDebug) return;
  logger.Debug("receipt decode", "receipt data", log::Shown{JSON(result)});
  for (const ReceiptLogResult& l : result.Logs) {
    logger.Debug("receipt log", "log", log::Shown{JSON(l)});
  }
}

}  // namespace quarnel::util
