// The load client's node client: completes, signs and sends exchange
// transactions to a node's gRPC service, and asks the node's contracts.
//
//   GRPCCli cli = NewGRPCCli("127.0.0.1:8802");  // also registers "exchange"
//   auto [reply, err] = cli.SendTx(tx, key);
//
// A GRPCCli is a value holding the shared service client; copies share the
// one connection, and any number of threads may call through it at once.
// Hex key texts are secrets: no operation here writes them anywhere or puts
// them into an error text.
#ifndef QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_CLIENT_H_
#define QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_CLIENT_H_

#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "transaction.pb.h"
#include "types/proto/pb.h"
#include "types/rpc/rpc_client.h"

namespace quarnel::exchange::test {

class GRPCCli {
 public:
  explicit GRPCCli(std::shared_ptr<rpc::QuarnelClient> client)
      : client_(std::move(client)) {}

  // Completes tx in place (FormatTx for "exchange" under a configuration of
  // its own), signs it with hexKey and sends it with SendTransaction (no
  // deadline). The reply and error of the call come back as they are; a
  // failure before the call returns no reply and that error.
  [[nodiscard]] rpc::CallResult<pb::Reply> SendTx(pb::Transaction* tx,
                                                  std::string_view hexKey);

  // SendTx, then the receipt's logs. Prints "txHash:  0x<hash>" when the
  // node answered with a hash. Errors pass through parseError; an
  // execution-error log (ty 1) in the receipt becomes an error with the
  // log's text.
  [[nodiscard]] Result<std::vector<pb::ReceiptLog>> Send(
      pb::Transaction* tx, std::string_view hexKey);

  // Asks a contract: "driver.func" asks driver for func; any other name
  // (no dot, two dots or more) asks "exchange" for the whole name. Returns
  // the reply's msg bytes; a reply with isOk false gives an error with msg
  // as text. Stops the program when the record does not encode.
  [[nodiscard]] Result<std::string> Query(std::string_view funcName,
                                          const google::protobuf::Message& rec);

  const std::shared_ptr<rpc::QuarnelClient>& client() const { return client_; }

  // What sendAndWaitReceipt yields: the hash (empty: none) and the logs.
  struct Receipt {
    std::string hash;
    std::vector<pb::ReceiptLog> logs;
  };
  // SendTx; a reply with isOk false becomes an error with msg as text.
  // Otherwise msg is the hash: waits pause (1 second by default), asks
  // QueryTransaction and returns the hash with the receipt's logs. A failed
  // query or a detail without receipt gives the hash and no logs.
  [[nodiscard]] Result<Receipt> sendAndWaitReceipt(pb::Transaction* tx,
                                                   std::string_view hexKey);

  // Completes and signs tx in place: the first steps of SendTx.
  [[nodiscard]] Error PrepareTx(pb::Transaction* tx, std::string_view hexKey);

  // The pause before the receipt query; tests shorten it.
  void set_receipt_pause_ms(int ms) { receipt_pause_ms_ = ms; }

 private:
  std::shared_ptr<rpc::QuarnelClient> client_;
  int receipt_pause_ms_ = 1000;
};

// Connects to endpoint without transport security and without waiting for
// the node (the connection is started at once and made in the background),
// builds a configuration (which registers the exchange's executor
// type) and registers the exchange driver. Stops the program when no
// connection can be made. Call once per process (the driver registers once).
GRPCCli NewGRPCCli(const std::string& endpoint);

// Signs tx in place with the secp256k1 key in hexKey ("0x" + hex of 32
// bytes). Returns tx; a missing scheme, text that is not hex
// (config::ErrFromHex), bytes that are not 32 long or a key that cannot sign
// (0 or N: config::ErrSign) leave tx unchanged and return the error, whose
// text never holds the key.
[[nodiscard]] Result<pb::Transaction*> signTx(pb::Transaction* tx,
                                              std::string_view hexKey);

// The description of a gRPC error: the text after the first "desc = " as a
// new error; err itself when its text has none.
[[nodiscard]] Error parseError(const Error& err);

// Reads a signing key from the environment variable var: "0x" and 64 hex
// digits naming a secp256k1 key (1 to n-1). The error text is var, ": " and
// one of "not set", "want \"0x\" followed by 64 hex digits" or "not a valid
// secp256k1 private key": it never shows the value.
[[nodiscard]] Result<std::string> KeyFromEnv(const char* var);
// The same checks on a text; the error text names var.
[[nodiscard]] Error CheckKeyText(std::string_view key, std::string_view var);

// The node's address when QUARNEL_NODE is not set.
inline constexpr char kDefaultNode[] = "127.0.0.1:8802";

// Checks a node address "host:port": host a name of letters, digits, '-'
// and '.', or an IPv6 address in brackets ("[::1]"); port decimal digits
// only, 1 to 65535. The error text is var, ": " and the quoted address (cut
// to kMaxEchoLength bytes), then " is not host:port with a port from 1 to
// 65535".
[[nodiscard]] Error CheckNodeAddress(std::string_view addr,
                                     std::string_view var);
// Reads the node address from the environment variable var: kDefaultNode
// when it is not set; a set value (even empty) must pass CheckNodeAddress.
[[nodiscard]] Result<std::string> NodeFromEnv(const char* var);

}  // namespace quarnel::exchange::test

#endif  // QUARNEL_PLUGIN_DAPP_EXCHANGE_TEST_CLIENT_H_
