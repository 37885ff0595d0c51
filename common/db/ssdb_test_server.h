// Test support, not part of the library: a small SSDB server in the test's
// own process, on 127.0.0.1 with a port the kernel picks, serving many
// connections at once (one thread each).
//
// It answers the eight commands over an ordered map: "get" (ok and the
// value, or not_found), "set", "del", "multi_set", "multi_del" (ok and a
// count), "multi_get" (ok and the key and value of each stored key),
// "keys" start end limit (the keys in (start, end], ascending; an empty
// start lists from the first key, an empty end has no end) and "rkeys"
// start end limit (the keys below start down to end inclusive, descending;
// an empty start lists from the last key, an empty end has no end). Other
// commands and wrong argument counts get "client_error".
//
// Fault modes, for every connection from the next request on: silence (the
// request is read and never answered), replies written one byte per write,
// the end line written as "\r\n", one status word in place of every reply,
// fixed reply bytes in place of every reply, and a dropped connection (the
// server closes it on a request, after writing the fixed bytes if any).
// Listing fault, as a looping or confused server: a "keys" or "rkeys" with
// a non-empty start and a limit above 1 begins a given number of keys back
// (towards its start) from where it should. It counts requests per command
// and keeps the last request's bytes.
//
// Thread safety: every member may be called from any thread while the
// server runs.
#ifndef QUARNEL_COMMON_DB_SSDB_TEST_SERVER_H_
#define QUARNEL_COMMON_DB_SSDB_TEST_SERVER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace quarnel::db::ssdbtest {

class SsdbTestServer {
 public:
  enum class Mode { kNormal, kSilent, kByteByByte, kCrlfEnd, kDrop };

  SsdbTestServer() = default;
  // Stops the server.
  ~SsdbTestServer();
  SsdbTestServer(const SsdbTestServer&) = delete;
  SsdbTestServer& operator=(const SsdbTestServer&) = delete;

  // Listens on 127.0.0.1 with a kernel-picked port.
  [[nodiscard]] Error Start();
  // Closes the listener and every connection, and joins their threads.
  void Stop();

  int port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string Node() const;

  void SetMode(Mode m) { mode_.store(m); }
  // Every reply becomes this one status word; empty: normal replies.
  void SetStatus(std::string word);
  // Every reply becomes these bytes; none: normal replies.
  void SetCanned(std::optional<std::string> bytes);
  // Listings with a start and a limit above 1 begin `n` keys back (the keys
  // before their start for "keys", above it for "rkeys"); 0: normal
  // listings. With `n` equal to the limit a full page is listed again.
  void SetListingBack(int64_t n) { listingBack_.store(n); }

  // Requests seen for `cmd`, and in all.
  int64_t Requests(std::string_view cmd) const;
  int64_t TotalRequests() const;
  void ResetCounts();
  // The bytes of the last request, as they arrived.
  std::string LastRequest() const;
  // The argument lists of every request since the last ResetCounts.
  std::vector<std::vector<std::string>> RequestLog() const;
  int64_t Accepted() const { return accepted_.load(); }
  // Connections the server holds open now.
  size_t OpenConnections() const;

  // The stored data.
  void Put(const std::string& k, const std::string& v);
  std::optional<std::string> Find(const std::string& k) const;
  size_t Size() const;

  // A port on 127.0.0.1 where nothing listens (bound, then released).
  static int FreePort();

 private:
  void AcceptLoop();
  void Serve(int fd);
  std::vector<std::string> Answer(const std::vector<std::string>& req);
  void Reply(int fd, const std::vector<std::string>& blocks);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<Mode> mode_{Mode::kNormal};
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> accepted_{0};
  std::atomic<int64_t> listingBack_{0};
  std::thread acceptor_;

  mutable std::mutex mu_;  // guards everything below
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
  std::string status_;
  std::optional<std::string> canned_;
  std::map<std::string, int64_t> counts_;
  int64_t total_ = 0;
  std::string last_;
  std::vector<std::vector<std::string>> log_;
  std::map<std::string, std::string> data_;
};

}  // namespace quarnel::db::ssdbtest

#endif  // QUARNEL_COMMON_DB_SSDB_TEST_SERVER_H_
