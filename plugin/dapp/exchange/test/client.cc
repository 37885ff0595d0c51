/*
 * Signs exchange transactions, sends them to a node over gRPC, fetches their receipts and runs
 * named queries. Send is the full path: it goes through sendAndWaitReceipt and SendTx to
 * PrepareTx, which formats and signs, then turns an error log in the receipt into an error. SendTx
 * alone stops at the node's reply. The remaining functions read the private key and node address
 * from environment variables and check their form, so that a bad setting is reported by variable
 * name before anything is sent.
 */
#include "plugin/dapp/exchange/test/client.h"

#include <secp256k1.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/quote.h"
#include "base/stop.h"
#include "common/crypto/crypto.h"
#include "common/hex.h"
#include "plugin/dapp/exchange/executor/exchange.h"
#include "plugin/dapp/exchange/types/exchange.h"
#include "system/crypto/secp256k1/secp256k1.h"
#include "types/codec/codec.h"
#include "types/config/cfgstring.h"
#include "types/config/config.h"
#include "types/config/errors.h"
#include "types/config/tables.h"
#include "types/exec_name.h"
#include "types/tx.h"

namespace quarnel::exchange::test {
namespace {

constexpr char kTitle[] = "quarnel";

config::QuarnelConfigPtr NewConfig() {
  config::QuarnelConfigPtr cfg = config::NewQuarnelConfig(config::cfgstring);
  cfg->SetTitleOnlyForTest(kTitle);
  return cfg;
}

}  // namespace

// A dial error ends the process through Panic instead of being returned, so a caller that gets a
// client back need not check for one.
GRPCCli NewGRPCCli(const std::string& endpoint) {
  auto [conn, err] = rpc::DialInsecure(endpoint);
  if (err) Panic(err.message());
  // Starts connecting now, without waiting, so that the connection is being
  // made while the configuration is built rather than after the first call.
  conn->GetState(/*try_to_connect=*/true);
  std::shared_ptr<rpc::QuarnelClient> client = rpc::NewQuarnelClient(conn);
  config::QuarnelConfigPtr cfg = NewConfig();
  Init(ExchangeX, cfg, std::nullopt);
  return GRPCCli(std::move(client));
}

// Signs tx in place. The pointer comes back with every error too, so only the error tells whether
// the transaction was signed.
Result<pb::Transaction*> signTx(pb::Transaction* tx, std::string_view hexKey) {
  auto [scheme, err] =
      crypto::New(types::GetSignName("", secp256k1::SECP256K1));
  if (err) return {tx, err};
  auto [bytes, herr] = common::FromHex(hexKey);
  // The hex reader's error quotes the offending character, which is part of
  // the key.
  if (herr) return {tx, config::ErrFromHex};
  auto [priv, kerr] = scheme->PrivKeyFromBytes(bytes);
  if (kerr) return {tx, kerr};
  return {tx, types::Sign(tx, secp256k1::SECP256K1, *priv)};
}

Error GRPCCli::PrepareTx(pb::Transaction* tx, std::string_view hexKey) {
  config::QuarnelConfigPtr cfg = NewConfig();
  // Formatting has to come before signing, because a signature covers the content as it stands at
  // that moment.
  if (Error err = types::FormatTx(*cfg, ExchangeX, tx).err) return err;
  return signTx(tx, hexKey).err;
}

rpc::CallResult<pb::Reply> GRPCCli::SendTx(pb::Transaction* tx,
                                           std::string_view hexKey) {
  // A formatting or signing error is returned here without contacting the node.
  if (Error err = PrepareTx(tx, hexKey)) return {nullptr, err};
  return client_->SendTransaction(rpc::CallContext{}, *tx);
}

Result<GRPCCli::Receipt> GRPCCli::sendAndWaitReceipt(pb::Transaction* tx,
                                                     std::string_view hexKey) {
  auto [reply, err] = SendTx(tx, hexKey);
  if (err) return {{}, err};
  // The call can succeed and the node still refuse the transaction. The same field then holds the
  // reason, whereas on acceptance it holds the hash.
  if (!reply->isok()) return {{}, NewError(reply->msg())};
  Receipt out;
  out.hash = reply->msg();
  // One fixed pause, with no polling afterwards: if no receipt is available when it ends, the
  // result carries the hash and no logs.
  std::this_thread::sleep_for(std::chrono::milliseconds(receipt_pause_ms_));
  pb::ReqHash req;
  req.set_hash(out.hash);
  req.set_upgrade(false);
  auto [detail, qerr] = client_->QueryTransaction(rpc::CallContext{}, req);
  // The transaction went out; a failed look-up of its receipt still gives
  // the hash, just no logs.
  if (qerr || !detail->has_receipt()) return {std::move(out), nullptr};
  for (const auto& l : detail->receipt().logs()) out.logs.push_back(l);
  return {std::move(out), nullptr};
}

Result<std::vector<pb::ReceiptLog>> GRPCCli::Send(pb::Transaction* tx,
                                                  std::string_view hexKey) {
  auto [rc, err] = sendAndWaitReceipt(tx, hexKey);
  // The hash is empty when the transaction was not accepted, and then no line is printed.
  if (!rc.hash.empty()) {
    std::string line = "txHash:  " + common::ToHex(rc.hash) + "\n";
    // One write, so the line never mixes with another task's output.
    [[maybe_unused]] ssize_t n = ::write(1, line.data(), line.size());
  }
  if (err) return {{}, parseError(err)};
  // A transaction can be accepted and still fail when executed; that shows up as an error log,
  // whose text becomes the error. An empty list passes as success, so no logs may also mean that
  // the receipt was not found.
  for (const auto& l : rc.logs) {
    if (l.ty() == config::TyLogErr) return {{}, NewError(l.log())};
  }
  return {std::move(rc.logs), nullptr};
}

Result<std::string> GRPCCli::Query(std::string_view funcName,
                                   const google::protobuf::Message& rec) {
  std::string driver = std::string(ExchangeX);
  std::string func(funcName);
  // Exactly one dot splits the name into driver and function: "a.b" asks driver "a" for "b". With
  // no dot, or with two as in "a.b.c", the whole name goes to the exchange driver.
  size_t dot = funcName.find('.');
  if (dot != std::string_view::npos &&
      funcName.find('.', dot + 1) == std::string_view::npos) {
    driver = std::string(funcName.substr(0, dot));
    func = std::string(funcName.substr(dot + 1));
  }
  auto [param, eerr] = codec::Encode(rec);
  if (eerr) Panic(eerr.message());
  pb::ChainExecutor req;
  req.set_driver(driver);
  req.set_funcname(func);
  req.set_param(param);
  auto [reply, err] = client_->QueryChain(rpc::CallContext{}, req);
  if (err) return {{}, err};
  // The result is returned as the raw reply bytes; decoding them into the right record is left to
  // the caller.
  if (reply->isok()) return {reply->msg(), nullptr};
  return {{}, NewError(reply->msg())};
}

// Keeps only what follows the first "desc = ", so "code = Unknown desc = ErrCount" becomes
// "ErrCount". No error, or a text without the marker, comes back unchanged.
Error parseError(const Error& err) {
  if (!err) return err;
  constexpr std::string_view kDesc = "desc = ";
  const std::string& text = err.message();
  size_t at = text.find(kDesc);
  if (at == std::string::npos) return err;
  return NewError(text.substr(at + kDesc.size()));
}

// Messages name the variable and the rule broken but never quote the key.
Error CheckKeyText(std::string_view key, std::string_view var) {
  auto bad = [&](std::string_view why) { return Errorf("{}: {}", var, why); };
  if (key.empty()) return bad("not set");
  // 66 characters are the "0x" and two digits for each of 32 bytes. Whether they are hex digits is
  // left to the decoding below.
  if (key.size() != 66 || key.substr(0, 2) != "0x") {
    return bad("want \"0x\" followed by 64 hex digits");
  }
  auto [bytes, herr] = common::FromHex(key);
  // FromHex names the offending character; keep it out of the text.
  if (herr || bytes.size() != secp256k1::kPrivKeySize) {
    return bad("want \"0x\" followed by 64 hex digits");
  }
  // The right length is not enough: secp256k1 refuses zero and any value not below the order of
  // its curve. This check needs no signing tables, so the library's static context will do.
  if (secp256k1_ec_seckey_verify(
          secp256k1_context_static,
          reinterpret_cast<const unsigned char*>(bytes.data())) != 1) {
    return bad("not a valid secp256k1 private key");
  }
  return nullptr;
}

Result<std::string> KeyFromEnv(const char* var) {
  const char* v = std::getenv(var);
  // An unset variable is turned into empty text, as a string cannot be built from null; unset and
  // empty thus both give "not set".
  std::string key = v ? v : "";
  if (Error err = CheckKeyText(key, var)) return {{}, err};
  return {std::move(key), nullptr};
}

Error CheckNodeAddress(std::string_view addr, std::string_view var) {
  auto bad = [&] {
    return Errorf("{}: {} is not host:port with a port from 1 to 65535", var,
                  QuoteCut(addr));
  };
  // Splitting at the last colon leaves those of a bracketed IPv6 address in the host. Without
  // brackets, such an address fails the name check, which allows no colon.
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return bad();
  std::string_view host = addr.substr(0, colon);
  std::string_view port = addr.substr(colon + 1);
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto is_hex = [&](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  auto is_name = [&](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '-' || c == '.';
  };
  bool host_ok;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string_view ip = host.substr(1, host.size() - 2);
    // Checks only which characters appear and that there is a colon, not that the address is well
    // formed.
    host_ok = ip.find(':') != std::string_view::npos &&
              std::all_of(ip.begin(), ip.end(), [&](char c) {
                return is_hex(c) || c == ':' || c == '.';
              });
  } else {
    host_ok = !host.empty() && std::all_of(host.begin(), host.end(), is_name);
  }
  if (!host_ok || port.empty() ||
      !std::all_of(port.begin(), port.end(), is_digit)) {
    return bad();
  }
  int value = 0;
  auto [end, ec] =
      std::from_chars(port.data(), port.data() + port.size(), value);
  // A number too large for int sets ec, while 0 and 65536 convert and are refused by the range.
  // Leading zeros are accepted, so "080" counts as 80.
  if (ec != std::errc() || end != port.data() + port.size() || value < 1 ||
      value > 65535) {
    return bad();
  }
  return nullptr;
}

Result<std::string> NodeFromEnv(const char* var) {
  const char* v = std::getenv(var);
  // The default applies only when the variable is unset; one set to empty text goes through the
  // check and is refused for lack of a colon.
  if (v == nullptr) return {kDefaultNode, nullptr};
  if (Error err = CheckNodeAddress(v, var)) return {{}, err};
  return {v, nullptr};
}

}  // namespace quarnel::exchange::test
