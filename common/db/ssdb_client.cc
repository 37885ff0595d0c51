/*
 * Talks to SSDB servers over non-blocking TCP sockets, using poll and steady-clock deadlines to
 * bound the waits. A command passes its arguments to Do, which holds the client's mutex while send
 * writes the encoded request and recv feeds the arriving bytes to a ReplyReader. The command then
 * checks the status word and returns data, or an error built by makeError. Any failure inside send
 * or recv ends in breakConn, so a connection is either in step with its server or closed.
 * NewSDBPool opens all connections up front, and RoundInt picks the index of the one SDBPool::get
 * hands out.
 */
#include "common/db/ssdb_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "base/quote.h"
#include "common/db/db.h"
#include "types/config/errors.h"

namespace quarnel::db {

namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int e) { return std::strerror(e); }

// "host:port" of a socket address.
std::string SockText(const sockaddr_storage& sa) {
  // INET6_ADDRSTRLEN has room for either address family, terminator included.
  char host[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (sa.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
    port = ntohs(in->sin_port);
    return fmt::format("{}:{}", host, port);
  }
  if (sa.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&sa);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof(host));
    port = ntohs(in->sin6_port);
    // The brackets keep the colons of the address apart from the port, as in "[::1]:8888".
    return fmt::format("[{}]:{}", host, port);
  }
  return "?";
}

// Connect takes this text once and the client stores it, so errors can still name both ends after
// the descriptor is closed. If a lookup here fails, the zeroed address has no known family and
// SockText gives "?".
std::string ConnText(int fd) {
  sockaddr_storage local{}, remote{};
  socklen_t ll = sizeof(local), rl = sizeof(remote);
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll);
  getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &rl);
  return SockText(local) + "->" + SockText(remote);
}

// Milliseconds left until the deadline, for poll; 0 once it has passed.
int MsLeft(Clock::time_point deadline) {
  // The cast truncates: 2.4 ms left counts as 2, and the function returns 3.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - Clock::now())
                  .count();
  if (left <= 0) return 0;
  // Round up so that poll never wakes a hair before the deadline.
  return int(left) + 1;
}

// Waits until fd is ready for `events` or the deadline passes: 0 when ready,
// ETIMEDOUT, or the errno of a failed poll.
int Wait(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Checked before each poll, so one deadline can span many calls: once it has passed, the
    // result is ETIMEDOUT even if the descriptor is ready.
    if (Clock::now() >= deadline) return ETIMEDOUT;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, MsLeft(deadline));
    if (n > 0) return 0;  // ready, or an error the next call reports
    if (n == 0) continue;
    // After a signal the loop polls again with the time left worked out afresh, so signals don't
    // extend the deadline.
    if (errno != EINTR) return errno;
  }
}

// "get" becomes "3\nget\n", and empty data becomes "0\n\n". The size is in bytes, so the data
// needs no escaping.
void AppendBlock(std::string* out, std::string_view data) {
  fmt::format_to(std::back_inserter(*out), "{}", data.size());
  out->push_back(ENDN);
  out->append(data);
  out->push_back(ENDN);
}

}  // namespace

std::string NodeText(const SsdbNode& n) {
  return fmt::format("{}:{}", n.ip, n.port);
}

std::optional<Value> toValue(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  return Value(std::string(*v));
}

std::optional<uint64_t> ToNum(std::string_view line, uint64_t max) {
  if (line.empty()) return std::nullopt;
  // n is at most max before each further digit. With max 100, "123" goes 1, 12, 123 and stops as
  // none; leading zeros are accepted, so "007" gives 7.
  uint64_t n = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
    if (n > max) return std::nullopt;  // max < 2^64 / 10 keeps this exact
  }
  return n;
}

std::string EncodeRequest(std::span<const Arg> args) {
  // {"get", "k"} becomes "3\nget\n1\nk\n\n". An empty list argument adds no block at all, unlike
  // an absent argument, which adds an empty one.
  std::string out;
  for (const Arg& a : args) {
    if (std::holds_alternative<std::nullopt_t>(a)) {
      AppendBlock(&out, {});
    } else if (const auto* s = std::get_if<std::string_view>(&a)) {
      AppendBlock(&out, *s);
    } else if (const auto* n = std::get_if<int64_t>(&a)) {
      AppendBlock(&out, std::to_string(*n));
    } else {
      for (const std::string& e : std::get<std::span<const std::string>>(a)) {
        AppendBlock(&out, e);
      }
    }
  }
  out.push_back(ENDN);
  return out;
}

// ---- reply parsing ---------------------------------------------------------

ReplyReader::State ReplyReader::Feed(std::string_view bytes) {
  if (state_ != State::kMore) return state_;
  buf_.append(bytes);
  // pos moves over all complete blocks first, and the buffer is trimmed once afterwards, which
  // avoids shifting the remaining bytes for each block.
  size_t pos = 0;
  while (state_ == State::kMore && parse(&pos)) {
  }
  // The unparsed tail counts against the bound too. Without this, a server that never sends the
  // awaited line feed could make the buffer grow with each call.
  if (state_ == State::kMore && used_ + (buf_.size() - pos) > max_) {
    err_ = Errorf("ssdb reply exceeds the bound of {} bytes", max_);
    state_ = State::kFailed;
  }
  if (state_ == State::kMore) {
    buf_.erase(0, pos);
  } else {
    buf_ = std::string();
  }
  return state_;
}

// An incomplete block leaves *pos alone and is parsed again from its size line on the next Feed.
// For "2\nok\n\n" the first call finds size 2, data at 2 and the closing line feed at 4, stores
// "ok" and moves *pos to 5; the second call sees the empty line there and sets kDone.
bool ReplyReader::parse(size_t* pos) {
  size_t lf = buf_.find(ENDN, *pos);
  if (lf == std::string::npos) return false;
  std::string_view line(buf_.data() + *pos, lf - *pos);
  if (line.empty() || (line.size() == 1 && line[0] == ENDR)) {
    // The end line counts too, so that a reply passes or fails the bound
    // alike however its bytes arrive.
    if (used_ + line.size() + 1 > max_) {
      err_ = Errorf("ssdb reply exceeds the bound of {} bytes", max_);
      state_ = State::kFailed;
    } else {
      state_ = State::kDone;
    }
    return false;
  }
  // The block costs at least its size line, two line feeds and its place in
  // the list; its data may take what is left of the bound.
  size_t fixed = used_ + kBlockCost + line.size() + 2;
  if (fixed > max_) {
    err_ = Errorf("ssdb reply exceeds the bound of {} bytes", max_);
    state_ = State::kFailed;
    return false;
  }
  // The check above guarantees fixed <= max_, so this unsigned subtraction can't wrap.
  std::optional<uint64_t> size = ToNum(line, max_ - fixed);
  if (!size) {
    // ToNum gives none both for a number above the limit and for text that is no number; looking
    // at the digits again picks the fitting message, the second one for "12x".
    bool digits = !line.empty() &&
                  line.find_first_not_of("0123456789") == std::string::npos;
    err_ = digits ? Errorf(
                        "ssdb reply: block size {} passes the bound of {} "
                        "bytes per reply",
                        QuoteCut(line), max_)
                  : Errorf("ssdb reply: block size {} is not a decimal number",
                           QuoteCut(line));
    state_ = State::kFailed;
    return false;
  }
  size_t data = lf + 1;
  // data is at most buf_.size(), so the subtraction can't wrap. Past this check, data + *size lies
  // within the buffer and the search below starts at a valid place.
  if (buf_.size() - data < *size) return false;
  // Searching rather than expecting the line feed at once lets "2\nok\r\n" yield "ok": the extra
  // byte is skipped but still paid for in cost.
  size_t end = buf_.find(ENDN, data + *size);
  if (end == std::string::npos) return false;
  // Bytes between the data and its line feed count as well.
  size_t cost = kBlockCost + (end + 1 - *pos);
  if (used_ + cost > max_) {
    err_ = Errorf("ssdb reply exceeds the bound of {} bytes", max_);
    state_ = State::kFailed;
    return false;
  }
  // Copies the data out, since Feed trims or drops buf_ afterwards.
  reply_.emplace_back(buf_, data, *size);
  used_ += cost;
  *pos = end + 1;
  return true;
}

// ---- connection ------------------------------------------------------------

SDBClient::~SDBClient() {
  if (fd_ >= 0) ::close(fd_);
}

Error SDBClient::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  // After a failed exchange, each Close reports ErrConnBroken, because broken_ stays set on this
  // path.
  if (fd_ < 0) return broken_ ? ErrConnBroken : ErrConnClosed;
  int rc = ::close(fd_);
  // Cleared even when close failed, so neither a second Close nor the destructor closes a
  // descriptor number that may by then belong to something else.
  fd_ = -1;
  broken_ = false;
  if (rc != 0) return Errorf("close tcp {}: {}", addr_, ErrnoText(errno));
  return nullptr;
}

// Leaving fd_ at -1 with broken_ set is what makes the next Do return ErrConnBroken without
// touching a socket.
void SDBClient::breakConn() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  broken_ = true;
}

Result<std::unique_ptr<SDBClient>> Connect(const std::string& ip,
                                           int64_t port) {
  if (port < 0 || port > 65535) {
    return {nullptr, Errorf("dial tcp: address {}: invalid port", port)};
  }
  const std::string target = fmt::format("{}:{}", ip, port);
  addrinfo hints{};
  // Asks for IPv4 and IPv6 addresses alike, for stream sockets only, and with the port taken as a
  // number instead of a service name to look up.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int gai = ::getaddrinfo(ip.c_str(), service.c_str(), &hints, &res);
  if (gai != 0) {
    return {nullptr,
            Errorf("dial tcp: lookup {}: {}", Cut(ip),
                   gai == EAI_SYSTEM ? ErrnoText(errno)
                                     : std::string(gai_strerror(gai)))};
  }
  // One deadline for all addresses, started after the lookup: time spent on the first address is
  // gone for the next.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(ConnectTimeOut);
  // Overwritten by each failed attempt, so the caller gets the error of the last address tried.
  Error last = Errorf("dial tcp {}: no address", target);
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    // Non-blocking mode lets connect return at once so that Wait can apply the deadline; send and
    // recv rely on it as well. SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                 a->ai_protocol);
    if (fd < 0) {
      last = Errorf("dial tcp {}: socket: {}", target, ErrnoText(errno));
      continue;
    }
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    // An interrupted connect carries on in the background, so it is awaited like EINPROGRESS
    // instead of being called again.
    if (err == EINPROGRESS || err == EINTR) {
      err = Wait(fd, POLLOUT, deadline);
      if (err == 0) {
        // Writable means that the attempt has ended, not that it succeeded. SO_ERROR holds the
        // outcome and writes 0 into err for a connected socket.
        socklen_t len = sizeof(err);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
          err = errno;
        }
      }
    }
    if (err != 0) {
      ::close(fd);
      last = err == ETIMEDOUT
                 ? Errorf("dial tcp {}: i/o timeout", target)
                 : Errorf("dial tcp {}: connect: {}", target, ErrnoText(err));
      // Once Wait has used up the shared deadline, the remaining addresses would time out at once.
      if (err == ETIMEDOUT) break;
      continue;
    }
    // Requests go out in one write each; waiting to fill a segment would
    // only add latency.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::freeaddrinfo(res);
    // The client now owns the descriptor and closes it in its destructor.
    return {std::unique_ptr<SDBClient>(new SDBClient(fd, ConnText(fd))),
            nullptr};
  }
  ::freeaddrinfo(res);
  return {nullptr, last};
}

// ---- exchange --------------------------------------------------------------

Result<std::vector<std::string>> SDBClient::Do(std::span<const Arg> args) {
  // Held over both halves, or two threads could read each other's replies. A waiting thread may
  // therefore be held up by the write and the read deadline of the exchange before it, about 6
  // seconds.
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return {{}, broken_ ? ErrConnBroken : ErrConnClosed};
  if (Error err = send(args)) return {{}, err};
  return recv();
}

Error SDBClient::send(std::span<const Arg> args) {
  const std::string req = EncodeRequest(args);
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(WriteTimeOut);
  size_t done = 0;
  while (done < req.size()) {
    // The kernel may accept part of the request, so done tracks the progress. MSG_NOSIGNAL turns a
    // write to a closed peer into EPIPE instead of a SIGPIPE, which by default ends the process.
    ssize_t n = ::send(fd_, req.data() + done, req.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    int e = n < 0 ? errno : EPIPE;
    if (e == EINTR) continue;
    // The socket's send buffer is full: Wait gives 0 once there is room, and the loop goes on from
    // done.
    if (e == EAGAIN || e == EWOULDBLOCK) e = Wait(fd_, POLLOUT, deadline);
    if (e == 0) continue;
    Error cause = e == ETIMEDOUT
                      ? Errorf("write tcp {}: i/o timeout", addr_)
                      : Errorf("write tcp {}: {}", addr_, ErrnoText(e));
    breakConn();
    return newErrorf(cause, "client socket write error");
  }
  return nullptr;
}

Result<std::vector<std::string>> SDBClient::recv() {
  // Set once for the whole reply, so a server that trickles bytes can't extend it.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(ReadTimeOut);
  ReplyReader reader;
  char buf[ReadBufSize];
  for (;;) {
    // The reply comes after the request has gone out: wait first rather
    // than try a read that would find nothing.
    if (int e = Wait(fd_, POLLIN, deadline)) {
      Error cause = e == ETIMEDOUT
                        ? Errorf("read tcp {}: i/o timeout", addr_)
                        : Errorf("read tcp {}: {}", addr_, ErrnoText(e));
      breakConn();
      return {{}, newErrorf(cause, "client socket read error")};
    }
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    Error cause;
    if (n > 0) {
      ReplyReader::State s = reader.Feed(std::string_view(buf, size_t(n)));
      if (s == ReplyReader::State::kDone) return {reader.Take(), nullptr};
      if (s == ReplyReader::State::kMore) continue;
      cause = reader.err();
    } else if (n == 0) {
      // A reply marks its own end with an empty line, so a close before that line is a failure
      // even if complete blocks have arrived.
      cause = NewError("EOF");
    } else {
      int e = errno;
      if (e == EINTR) continue;
      // Readiness may turn out to bring no data; going back to Wait keeps the deadline in force.
      if (e == EAGAIN || e == EWOULDBLOCK) continue;
      cause = e == ETIMEDOUT ? Errorf("read tcp {}: i/o timeout", addr_)
                             : Errorf("read tcp {}: {}", addr_, ErrnoText(e));
    }
    // Reached for a malformed or oversized reply too: its unread rest would otherwise be taken for
    // the start of the next reply.
    breakConn();
    return {{}, newErrorf(cause, "client socket read error")};
  }
}

// ---- commands --------------------------------------------------------------

std::string ListText(std::span<const std::string> list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(list[i]);
    // Enough for what Cut keeps; the rest is never shown.
    if (out.size() > kMaxEchoLength) break;
  }
  out.push_back(']');
  return Cut(out);
}

Error makeError(const std::vector<std::string>& reply,
                const std::vector<std::string>& params) {
  // Must come first, as the next test reads reply[0].
  if (reply.empty()) return NewError("ssdb response error");
  if (reply[0] == "not_found") return ErrNotFoundInDb;
  if (params.empty()) {
    return Errorf("access ssdb error, code is {}", ListText(reply));
  }
  return Errorf("access ssdb error, code is {}, parameter is {}",
                ListText(reply), ListText(params));
}

namespace {

// A key list as one parameter of an error text: "[a b]".
std::vector<std::string> ListParam(std::span<const std::string> keys) {
  return {ListText(keys)};
}

}  // namespace

Result<Value> SDBClient::Get(std::string_view key) {
  auto [reply, err] = Do({"get", key});
  if (err) return {{}, newErrorf(err, "Get {} error", Cut(key))};
  // Needs exactly a status and a value. An "ok" without a value falls through to makeError, which
  // reports "code is [ok]".
  if (reply.size() == 2 && reply[0] == "ok") {
    return {*toValue(reply[1]), nullptr};
  }
  return {{}, makeError(reply, {std::string(key)})};
}

Error SDBClient::Set(std::string_view key, std::string_view val) {
  auto [reply, err] = Do({"set", key, val});
  if (err) return newErrorf(err, "Set {} error", Cut(key));
  // Only the status word counts; further blocks are ignored. The error names the key and leaves
  // the value out.
  if (!reply.empty() && reply[0] == "ok") return nullptr;
  return makeError(reply, {std::string(key)});
}

Error SDBClient::Del(std::string_view key) {
  auto [reply, err] = Do({"del", key});
  if (err) return newErrorf(err, "Del {} error", Cut(key));
  if (!reply.empty() && reply[0] == "ok") return nullptr;
  return makeError(reply, {std::string(key)});
}

Error SDBClient::MultiSet(const std::map<std::string, std::string>& kvs) {
  std::vector<Arg> args;
  // The command name plus two arguments per entry: 2 entries make 5. The arguments are views into
  // kvs, which must stay unchanged until Do returns.
  args.reserve(1 + 2 * kvs.size());
  args.emplace_back(std::string_view("multi_set"));
  std::vector<std::string> keys;
  keys.reserve(kvs.size());
  for (const auto& [k, v] : kvs) {
    args.emplace_back(std::string_view(k));
    args.emplace_back(std::string_view(v));
    keys.push_back(k);
  }
  auto [reply, err] = Do(args);
  // The values may be secrets: texts name the keys only.
  if (err) return newErrorf(err, "MultiSet {} error", ListText(keys));
  if (!reply.empty() && reply[0] == "ok") return nullptr;
  return makeError(reply, ListParam(keys));
}

Error SDBClient::MultiDel(std::span<const std::string> keys) {
  if (keys.empty()) return nullptr;
  auto [reply, err] = Do({"multi_del", keys});
  if (err) return newErrorf(err, "MultiDel {} error", ListText(keys));
  if (!reply.empty() && reply[0] == "ok") return nullptr;
  return makeError(reply, ListParam(keys));
}

Result<std::vector<Value>> SDBClient::MultiGet(
    std::span<const std::string> keys) {
  if (keys.empty()) return {{}, nullptr};
  auto [reply, err] = Do({"multi_get", keys});
  if (err) return {{}, newErrorf(err, "MultiGet {} error", ListText(keys))};
  if (reply.empty() || reply[0] != "ok") {
    return {{}, makeError(reply, ListParam(keys))};
  }
  std::vector<Value> out;
  // For ok, k1, v1, k2, v2 this takes indexes 2 and 4. The reply's keys are dropped, so a key the
  // server leaves out makes the result shorter without marking its place.
  for (size_t i = 2; i < reply.size(); i += 2) {
    out.push_back(*toValue(reply[i]));
  }
  return {std::move(out), nullptr};
}

namespace {

// Shared by Keys and Rkeys: cmd is the word sent to the server, name the one shown in errors. The
// bounds and the limit go out unchecked.
Result<std::vector<std::string>> List(SDBClient& c, std::string_view cmd,
                                      std::string_view name,
                                      std::string_view start,
                                      std::string_view end, int64_t limit) {
  auto [reply, err] = c.Do({cmd, start, end, limit});
  if (err) {
    return {{},
            newErrorf(err, "{} [{},{}] {} error", name, Cut(start), Cut(end),
                      limit)};
  }
  if (reply.empty() || reply[0] != "ok") {
    return {{},
            makeError(reply, {std::string(start), std::string(end),
                              std::to_string(limit)})};
  }
  // Drops the status word, leaving just the keys; a bare "ok" gives an empty list and no error.
  reply.erase(reply.begin());
  return {std::move(reply), nullptr};
}

}  // namespace

Result<std::vector<std::string>> SDBClient::Keys(std::string_view keyStart,
                                                 std::string_view keyEnd,
                                                 int64_t limit) {
  return List(*this, "keys", "Keys", keyStart, keyEnd, limit);
}

Result<std::vector<std::string>> SDBClient::Rkeys(std::string_view keyStart,
                                                  std::string_view keyEnd,
                                                  int64_t limit) {
  return List(*this, "rkeys", "Rkeys", keyStart, keyEnd, limit);
}

// ---- pool ------------------------------------------------------------------

int64_t RoundInt::incr() {
  // A failed exchange reloads cur, and next is worked out again, so two threads can't take the
  // same step. With round 6, 5 is followed by 0; with round 1 each call gives 0. Relaxed order is
  // enough because the counter guards no other data.
  int64_t cur = index_.load(std::memory_order_relaxed);
  int64_t next;
  do {
    next = cur + 1;
    if (next >= round_) next = 0;
  } while (!index_.compare_exchange_weak(cur, next, std::memory_order_relaxed));
  return next;
}

void SDBPool::close() {
  // The clients stay in the list after closing, so references from get remain valid and their next
  // Do fails with a connection error.
  for (const auto& c : clients_) {
    Error err = c->Close();
    SsdbLog().Error("ssdb close ", "error", err);
  }
}

Result<std::unique_ptr<SDBPool>> NewSDBPool(
    const std::vector<SsdbNode>& nodes) {
  if (nodes.empty()) return {nullptr, config::ErrDataBaseDamage};
  // The round must equal the number of clients, or get would index past the list: 2 nodes give 3 *
  // 2 = 6. The pool is returned only once all of them are connected.
  std::unique_ptr<SDBPool> pool(
      new SDBPool(int64_t(PooledSize) * int64_t(nodes.size())));
  // Nodes vary fastest, so successive get calls move from node to node. For nodes A and B the list
  // is A, B, A, B, A, B, and the first get, at index 1, gives B.
  for (int i = 0; i < PooledSize; ++i) {
    for (const SsdbNode& n : nodes) {
      auto [c, err] = Connect(n.ip, n.port);
      if (err) {
        SsdbLog().Error("connect to ssdb error!", "ssdb", NodeText(n));
        // The pool is dropped: its connections close with it.
        return {nullptr, config::ErrDataBaseDamage};
      }
      pool->clients_.push_back(std::move(c));
    }
  }
  return {std::move(pool), nullptr};
}

}  // namespace quarnel::db
