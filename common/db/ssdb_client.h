// The client of SSDB's wire protocol: one TCP connection per SDBClient, a
// pool of them spread over the server nodes (SDBPool, round-robin), the
// framing of requests and replies, the deadlines, and the eight commands the
// SSDB backend sends.
//
// Wire format: both directions are blocks, each the decimal length of its
// data, a line feed, the data and a line feed. A request is its arguments'
// blocks, the command name first, and one more line feed; a reply is blocks
// ended by an empty line ("\n" or "\r\n"), the first block its status word
// ("ok", "not_found", anything else a server failure). Only a block's size
// decides where its data ends, so data may hold any bytes.
//
// Bounds on what a server sends: a size line is plain decimal digits; one
// reply takes at most kMaxReplySize bytes (wire bytes plus kBlockCost per
// block, for its place in the reply list), and a size that would pass that
// bound fails at once, before its data is read. Errors quote at most the
// first bytes of what the server sent.
//
// Deadlines: connecting, writing one request and reading one whole reply
// each have 3 seconds (name resolution is the system resolver's). A failed
// exchange (timeout, broken connection, bad reply) leaves the connection
// out of step with the server, so the client closes it: later exchanges on
// it fail at once with ErrConnBroken instead of reading a stale reply.
// There is no reconnection.
//
// Thread safety: an SDBClient may be shared by several threads; its mutex
// makes each request and its reply one unit. SDBPool::get may be called from
// several threads; close must not race other calls.
#ifndef QUARNEL_COMMON_DB_SSDB_CLIENT_H_
#define QUARNEL_COMMON_DB_SSDB_CLIENT_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace quarnel::db {

// Connections opened per node.
inline constexpr int PooledSize = 3;
// Seconds allowed for writing one request, reading one whole reply, and
// opening a connection.
inline constexpr int WriteTimeOut = 3;
inline constexpr int ReadTimeOut = 3;
inline constexpr int ConnectTimeOut = 3;
// Bytes asked for per read from the connection.
inline constexpr size_t ReadBufSize = 8192;
// The protocol's separator, and the carriage return accepted on the empty
// line that ends a reply.
inline constexpr char ENDN = '\n';
inline constexpr char ENDR = '\r';
// The most one reply may take, and what each block costs of it beyond its
// wire bytes.
inline constexpr size_t kMaxReplySize = size_t{64} << 20;
inline constexpr size_t kBlockCost = sizeof(std::string);
// A wrapped error: the message, a line feed, "the trace error is", a line
// feed and the cause's text.
inline constexpr std::string_view FormatString = "{}\nthe trace error is\n{}";

// An operation on a client after Close.
inline const Error ErrConnClosed = NewError("use of closed network connection");
// An operation on a client whose connection a failed exchange closed.
inline const Error ErrConnBroken =
    NewError("ssdb connection closed after a failed exchange");

// One server.
struct SsdbNode {
  std::string ip;    // host name or address text
  int64_t port = 0;  // TCP port; Connect refuses one outside 0..65535
};

// "ip:port".
std::string NodeText(const SsdbNode& n);

// One value of a reply.
class Value {
 public:
  Value() = default;
  explicit Value(std::string val) : val(std::move(val)) {}
  std::string_view Bytes() const { return val; }
  std::string String() const { return val; }

  std::string val;
};

// A Value holding a copy of the bytes; none for an absent value.
std::optional<Value> toValue(std::optional<std::string_view> v);

// The number a size line writes: every byte must be a decimal digit (at
// least one), and the number at most `max`; anything else is none. Reading
// stops as soon as the number passes `max`, so no line can overflow it.
std::optional<uint64_t> ToNum(std::string_view line, uint64_t max);

// An error wrapping `cause`: FormatString applied to the message and the
// cause's text.
template <typename... Args>
Error newErrorf(const Error& cause, fmt::format_string<Args...> format,
                Args&&... args) {
  return NewError(fmt::format(FormatString,
                              fmt::format(format, std::forward<Args>(args)...),
                              cause.message()));
}

// One argument of a request: absent (an empty block), text or bytes, a
// signed integer (its decimal text), or a list of texts (one block each).
using Arg = std::variant<std::nullopt_t, std::string_view, int64_t,
                         std::span<const std::string>>;

// The request bytes for `args`.
std::string EncodeRequest(std::span<const Arg> args);

// Collects one reply from the bytes as they arrive (the receive and parse
// steps without the socket).
class ReplyReader {
 public:
  enum class State { kMore, kDone, kFailed };

  explicit ReplyReader(size_t max = kMaxReplySize) : max_(max) {}

  // Appends bytes and takes every complete block from the front. After
  // kDone the bytes past the end line are dropped; after kFailed err() tells
  // why. Feeding after either changes nothing.
  State Feed(std::string_view bytes);

  State state() const { return state_; }
  const std::vector<std::string>& reply() const { return reply_; }
  std::vector<std::string> Take() { return std::move(reply_); }
  const Error& err() const { return err_; }

 private:
  // Takes the block at *pos (moving *pos past it) and reports true, or
  // reports false: more bytes needed, the end line found, or a failure
  // (state_ tells which).
  bool parse(size_t* pos);

  size_t max_;
  State state_ = State::kMore;
  std::string buf_;  // unparsed bytes
  size_t used_ = 0;  // what the blocks taken so far cost
  std::vector<std::string> reply_;
  Error err_;
};

// One connection to one node.
class SDBClient {
 public:
  ~SDBClient();
  SDBClient(const SDBClient&) = delete;
  SDBClient& operator=(const SDBClient&) = delete;

  // Closes the connection; ErrConnClosed when it was already closed.
  [[nodiscard]] Error Close();

  // One request and its reply, under the client's mutex. The reply's blocks
  // in order, the status word first.
  [[nodiscard]] Result<std::vector<std::string>> Do(std::span<const Arg> args);
  [[nodiscard]] Result<std::vector<std::string>> Do(
      std::initializer_list<Arg> args) {
    return Do(std::span<const Arg>(args.begin(), args.size()));
  }

  // The commands. Errors of the exchange come wrapped once more with the
  // command's message ("Get %s error", ...); a reply that is not a success
  // gives makeError's error; "not_found" gives ErrNotFoundInDb.
  [[nodiscard]] Result<Value> Get(std::string_view key);
  [[nodiscard]] Error Set(std::string_view key, std::string_view val);
  [[nodiscard]] Error Del(std::string_view key);
  // The entries in key order; an empty map sends the command name alone.
  [[nodiscard]] Error MultiSet(const std::map<std::string, std::string>& kvs);
  // An empty list sends nothing and succeeds.
  [[nodiscard]] Error MultiDel(std::span<const std::string> keys);
  // The values of the reply's key and value pairs, in reply order; an empty
  // list sends nothing and gives an empty result.
  [[nodiscard]] Result<std::vector<Value>> MultiGet(
      std::span<const std::string> keys);
  // The keys the server lists for (keyStart, keyEnd], at most `limit`.
  [[nodiscard]] Result<std::vector<std::string>> Keys(std::string_view keyStart,
                                                      std::string_view keyEnd,
                                                      int64_t limit);
  // The same, going down: keys below keyStart, down to keyEnd inclusive.
  [[nodiscard]] Result<std::vector<std::string>> Rkeys(
      std::string_view keyStart, std::string_view keyEnd, int64_t limit);

  // "local->remote" of the connection, as error texts show it.
  const std::string& addr() const { return addr_; }

 private:
  friend Result<std::unique_ptr<SDBClient>> Connect(const std::string& ip,
                                                    int64_t port);
  SDBClient(int fd, std::string addr) : fd_(fd), addr_(std::move(addr)) {}

  // Callers hold mu_.
  Error send(std::span<const Arg> args);
  Result<std::vector<std::string>> recv();
  void breakConn();

  std::mutex mu_;
  int fd_;
  bool broken_ = false;
  std::string addr_;
};

// Opens one connection to ip:port within ConnectTimeOut seconds. Errors:
// "dial tcp: address <port>: invalid port", "dial tcp: lookup <ip>: ...",
// "dial tcp <ip>:<port>: connect: ..." or "...: i/o timeout".
[[nodiscard]] Result<std::unique_ptr<SDBClient>> Connect(const std::string& ip,
                                                         int64_t port);

// The error for a reply that is not a success: "ssdb response error" for no
// blocks, ErrNotFoundInDb for "not_found", else "access ssdb error, code is
// [...], parameter is [...]" (without parameters: "access ssdb error, code
// is [...]"). Lists are written as their elements between brackets,
// separated by single blanks, each list cut to its first bytes.
Error makeError(const std::vector<std::string>& reply,
                const std::vector<std::string>& params);

// "[a b c]", cut to its first bytes (Cut).
std::string ListText(std::span<const std::string> list);

// The round-robin counter: incr gives 1, 2, ..., round - 1, 0, 1, ...
// Safe from several threads at once.
class RoundInt {
 public:
  explicit RoundInt(int64_t round) : round_(round) {}
  int64_t incr();
  int64_t round() const { return round_; }

 private:
  int64_t round_;
  std::atomic<int64_t> index_{0};
};

class SDBPool {
 public:
  // The next client in round-robin order.
  SDBClient& get() { return *clients_[size_t(round_.incr())]; }
  // Closes every connection, logging "ssdb close " with the pair ("error",
  // the close's result) for each, also when it succeeded.
  void close();

  // Every connection, in the order of creation (node after node, PooledSize
  // times over).
  const std::vector<std::unique_ptr<SDBClient>>& clients() const {
    return clients_;
  }

 private:
  friend Result<std::unique_ptr<SDBPool>> NewSDBPool(
      const std::vector<SsdbNode>& nodes);
  explicit SDBPool(int64_t round) : round_(round) {}

  std::vector<std::unique_ptr<SDBClient>> clients_;
  RoundInt round_;
};

// Opens PooledSize connections per node, in the order A, B, A, B, ... A
// failed connection logs "connect to ssdb error!" with ("ssdb", the node),
// closes the connections already made, and fails with ErrDataBaseDamage. An
// empty node list fails likewise, without a connection.
[[nodiscard]] Result<std::unique_ptr<SDBPool>> NewSDBPool(
    const std::vector<SsdbNode>& nodes);

}  // namespace quarnel::db

#endif  // QUARNEL_COMMON_DB_SSDB_CLIENT_H_
