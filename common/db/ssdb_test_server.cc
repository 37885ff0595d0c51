/*
 * Runs an in-process SSDB server over a sorted map, with switchable faults and records of the
 * requests seen. Start binds a loopback port and launches the accept thread; AcceptLoop gives each
 * connection its own thread in Serve, which cuts requests out of a byte buffer with TakeRequest,
 * records them, and replies with the fixed bytes, the status word or the result of Answer. Test
 * calls and connection threads share the map, the records and the connection list under mu_, while
 * the mode and the listing fault are atomics. Stop unblocks the threads by shutting their sockets
 * down, then joins them.
 */
#include "common/db/ssdb_test_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace quarnel::db::ssdbtest {

namespace {

// Requests kept for RequestLog.
constexpr size_t kLogKept = 4096;
// The most a request may hold before the server drops the connection.
constexpr size_t kMaxRequest = size_t{256} << 20;

// Loops because send may take only part of the bytes: of 10 with 4 taken, the last 6 go round
// again. MSG_NOSIGNAL turns a write to a closed peer into a false return instead of a SIGPIPE that
// would end the test process.
bool WriteAll(int fd, std::string_view b) {
  while (!b.empty()) {
    ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    b.remove_prefix(size_t(n));
  }
  return true;
}

// Reads one whole request from the front of buf: its blocks and, in *used,
// its length; none when more bytes are needed. Sets *bad on a malformed
// request.
std::optional<std::vector<std::string>> TakeRequest(const std::string& buf,
                                                    size_t* used, bool* bad) {
  // "3\nget\n1\na\n\n" gives {"get", "a"} with *used = 11. Parsing starts over from the front on
  // each call, so a partial request leaves no state behind.
  std::vector<std::string> blocks;
  size_t pos = 0;
  for (;;) {
    size_t lf = buf.find('\n', pos);
    if (lf == std::string::npos) return std::nullopt;
    std::string_view line(buf.data() + pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      *used = lf + 1;
      return blocks;
    }
    size_t size = 0;
    auto [p, ec] =
        std::from_chars(line.data(), line.data() + line.size(), size);
    // The whole line must be digits, and the size cap also keeps data + size + 1 below from
    // wrapping around.
    if (ec != std::errc() || p != line.data() + line.size() ||
        size > kMaxRequest) {
      *bad = true;
      return std::nullopt;
    }
    size_t data = lf + 1;
    // The extra 1 is the newline after the block. Blocks are cut by length, so they may themselves
    // contain newlines.
    if (buf.size() < data + size + 1) return std::nullopt;
    if (buf[data + size] != '\n') {
      *bad = true;
      return std::nullopt;
    }
    blocks.emplace_back(buf, data, size);
    pos = data + size + 1;
  }
}

// Accepts a leading minus but no trailing text: "-5" gives -5, while "10x", "" and values past
// int64 give none.
std::optional<int64_t> Num(const std::string& s) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

SsdbTestServer::~SsdbTestServer() { Stop(); }

Error SsdbTestServer::Start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return Errorf("socket: {}", std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof(a);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Error err = Errorf("listen: {}", std::strerror(errno));
    ::close(listen_fd_);
    listen_fd_ = -1;
    return err;
  }
  // Port 0 let the kernel choose; getsockname has put the real port into a. It is stored before
  // the accept thread starts.
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return nullptr;
}

void SsdbTestServer::Stop() {
  // Makes a second call a no-op, so the destructor may follow an explicit Stop.
  if (listen_fd_ < 0) return;
  stopping_.store(true);
  // Wakes the blocked accept and reads.
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined before the workers are collected: once the accept thread has ended, nothing can add to
  // conns_ or workers_.
  acceptor_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  // Joined without mu_, because each Serve takes mu_ on its way out and would otherwise deadlock
  // with this thread.
  for (std::thread& t : workers) t.join();
}

std::string SsdbTestServer::Node() const {
  return "127.0.0.1:" + std::to_string(port_);
}

int SsdbTestServer::FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

void SsdbTestServer::SetStatus(std::string word) {
  std::lock_guard<std::mutex> lock(mu_);
  status_ = std::move(word);
}

void SsdbTestServer::SetCanned(std::optional<std::string> bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  canned_ = std::move(bytes);
}

int64_t SsdbTestServer::Requests(std::string_view cmd) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counts_.find(std::string(cmd));
  return it == counts_.end() ? 0 : it->second;
}

int64_t SsdbTestServer::TotalRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return total_;
}

// The bytes behind LastRequest and the Accepted count are kept.
void SsdbTestServer::ResetCounts() {
  std::lock_guard<std::mutex> lock(mu_);
  counts_.clear();
  total_ = 0;
  log_.clear();
}

std::string SsdbTestServer::LastRequest() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_;
}

std::vector<std::vector<std::string>> SsdbTestServer::RequestLog() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

void SsdbTestServer::Put(const std::string& k, const std::string& v) {
  std::lock_guard<std::mutex> lock(mu_);
  data_[k] = v;
}

std::optional<std::string> SsdbTestServer::Find(const std::string& k) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = data_.find(k);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

size_t SsdbTestServer::OpenConnections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return conns_.size();
}

size_t SsdbTestServer::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return data_.size();
}

void SsdbTestServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    // Catches a connection accepted while Stop is under way. One that passed this check earlier is
    // in conns_ before Stop's join returns, so Stop shuts it down.
    if (stopping_.load()) {
      ::close(fd);
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    accepted_.fetch_add(1);
    // Held over both additions, so Stop and OpenConnections see the descriptor and its worker
    // together.
    std::lock_guard<std::mutex> lock(mu_);
    conns_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void SsdbTestServer::Serve(int fd) {
  std::string buf;
  char chunk[65536];
  bool open = true;
  while (open) {
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, size_t(n));
    // One recv may bring several requests or part of one: whole requests are answered in order,
    // and a partial one stays in buf for the next recv.
    for (;;) {
      bool bad = false;
      size_t used = 0;
      std::optional<std::vector<std::string>> req =
          TakeRequest(buf, &used, &bad);
      if (bad || buf.size() > kMaxRequest) {
        open = false;
        break;
      }
      if (!req) break;
      std::string raw = buf.substr(0, std::min<size_t>(used, 1 << 16));
      buf.erase(0, used);
      // Read once per request, so a mode change during a reply takes effect with the next request.
      Mode mode = mode_.load();
      std::optional<std::string> canned;
      std::string status;
      {
        // The settings are copied out so that no socket write happens under mu_; a client that
        // reads slowly can't stall the other connections or the test.
        std::lock_guard<std::mutex> lock(mu_);
        if (!req->empty()) counts_[(*req)[0]]++;
        ++total_;
        last_ = std::move(raw);
        // The log keeps the first kLogKept requests after a reset; later ones are still counted.
        if (log_.size() < kLogKept) log_.push_back(*req);
        canned = canned_;
        status = status_;
      }
      // The request is already counted and logged here, but Answer hasn't run, so a silent "set"
      // leaves the map unchanged. The same holds for dropped requests and for fixed or status
      // replies.
      if (mode == Mode::kSilent) continue;
      if (mode == Mode::kDrop) {
        // Fixed bytes first, if any: a reply cut off by the close.
        if (canned) (void)WriteAll(fd, *canned);
        open = false;
        break;
      }
      std::string out;
      if (canned) {
        out = *canned;
      } else {
        std::vector<std::string> blocks;
        if (!status.empty()) {
          blocks.push_back(status);
        } else {
          blocks = Answer(*req);
        }
        // {"ok", "1"} becomes "2\nok\n1\n1\n" and then the end line. Fixed bytes skip this framing
        // and go out as given.
        for (const std::string& b : blocks) {
          out += std::to_string(b.size());
          out += '\n';
          out += b;
          out += '\n';
        }
        out += mode == Mode::kCrlfEnd ? "\r\n" : "\n";
      }
      bool ok = true;
      // TCP_NODELAY, set on accept, keeps the kernel from holding these one-byte writes back to
      // merge them.
      if (mode == Mode::kByteByByte) {
        for (char c : out) {
          if (!(ok = WriteAll(fd, std::string_view(&c, 1)))) break;
        }
      } else {
        ok = WriteAll(fd, out);
      }
      if (!ok) {
        open = false;
        break;
      }
    }
  }
  // The descriptor leaves conns_ and is closed under one lock. Otherwise Stop could shut down a
  // number that the kernel had already given to another socket.
  std::lock_guard<std::mutex> lock(mu_);
  conns_.erase(std::remove(conns_.begin(), conns_.end(), fd), conns_.end());
  ::close(fd);
}

std::vector<std::string> SsdbTestServer::Answer(
    const std::vector<std::string>& req) {
  const std::string_view cmd =
      req.empty() ? std::string_view() : std::string_view(req[0]);
  const size_t n = req.size();
  // Held for the whole command, so other connections never see half of a "multi_set".
  std::lock_guard<std::mutex> lock(mu_);
  if (cmd == "get" && n == 2) {
    auto it = data_.find(req[1]);
    if (it == data_.end()) return {"not_found"};
    return {"ok", it->second};
  }
  if (cmd == "set" && n == 3) {
    data_[req[1]] = req[2];
    return {"ok", "1"};
  }
  // Replies "1" whether or not the key was stored.
  if (cmd == "del" && n == 2) {
    data_.erase(req[1]);
    return {"ok", "1"};
  }
  // An odd n means the command name plus whole pairs: n = 5 stores two and replies "2".
  if (cmd == "multi_set" && n % 2 == 1) {
    for (size_t i = 1; i + 1 < n; i += 2) data_[req[i]] = req[i + 1];
    return {"ok", std::to_string((n - 1) / 2)};
  }
  // The count is of the keys named, including missing and repeated ones.
  if (cmd == "multi_del") {
    for (size_t i = 1; i < n; ++i) data_.erase(req[i]);
    return {"ok", std::to_string(n - 1)};
  }
  if (cmd == "multi_get") {
    std::vector<std::string> out = {"ok"};
    for (size_t i = 1; i < n; ++i) {
      auto it = data_.find(req[i]);
      if (it == data_.end()) continue;
      out.push_back(it->first);
      out.push_back(it->second);
    }
    return out;
  }
  if ((cmd == "keys" || cmd == "rkeys") && n == 4) {
    std::optional<int64_t> limit = Num(req[3]);
    if (!limit) return {"client_error"};
    const std::string& start = req[1];
    const std::string& end = req[2];
    std::vector<std::string> out = {"ok"};
    // With keys a to e, start "c", limit 2 and a setting of 2, "keys" steps back from d to b and
    // lists b, c instead of d, e.
    const int64_t back =
        !start.empty() && *limit > 1 ? listingBack_.load() : int64_t{0};
    if (cmd == "keys") {
      // (start, end]
      auto it = start.empty() ? data_.begin() : data_.upper_bound(start);
      for (int64_t i = 0; i < back && it != data_.begin(); ++i) --it;
      // out already holds "ok", hence the minus 1. The signed comparison makes a zero or negative
      // limit list nothing.
      for (; it != data_.end() && int64_t(out.size()) - 1 < *limit; ++it) {
        if (!end.empty() && it->first > end) break;
        out.push_back(it->first);
      }
    } else {
      // Below start, down to end inclusive.
      auto it = start.empty() ? data_.end() : data_.lower_bound(start);
      for (int64_t i = 0; i < back && it != data_.end(); ++i) ++it;
      // Stepping back before reading excludes start itself: lower_bound("c") is at c or just after
      // its place, so the first key listed is below it.
      while (it != data_.begin() && int64_t(out.size()) - 1 < *limit) {
        --it;
        if (!end.empty() && it->first < end) break;
        out.push_back(it->first);
      }
    }
    return out;
  }
  return {"client_error"};
}

}  // namespace quarnel::db::ssdbtest
