/*
 * Builds queue messages, hands answers from one thread to another and turns errors into reply
 * records. A receiver calls Reply or ReplyErr on the request; when the request has a channel, both
 * end in Send, and the asker takes the answer with Recv or RecvFor. These three share one mutex,
 * one condition variable and one slot, so a second answer blocks its sender until the first is
 * taken.
 */
#include "queue/queue.h"

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "base/init.h"
#include "transaction.pb.h"
#include "types/config/tables.h"

namespace quarnel::queue {
namespace {

// Message numbers of replies; the first reply is number 1.
std::atomic<int64_t> gid{0};

log::Logger& Qlog() {
  // Allocated once and not deleted, so code that logs while static objects are being destroyed
  // still finds a live logger.
  static log::Logger* l = new log::Logger(log::New("module", "queue"));
  return *l;
}

void InitQueue() { Qlog(); }
QUARNEL_INIT_STEP(kInitRankDapp, InitQueue);

}  // namespace

const log::Logger& qlog() { return Qlog(); }

std::any Message::GetData() const {
  if (Data.type() == typeid(Error)) return {};
  return Data;
}

Error Message::Err() const {
  if (const Error* e = std::any_cast<Error>(&Data)) return *e;
  return nullptr;
}

void Message::Reply(Message reply) const {
  if (chReply == nullptr) {
    qlog().Debug("reply a empty chreply", "msg", String());
    return;
  }
  chReply->Send(std::move(reply));
  if (Topic != "store") qlog().Debug("reply msg ok", "msg", String());
}

void Message::ReplyErr(std::string_view title, const Error& err) const {
  auto reply = std::make_shared<::types::Reply>();
  if (err) {
    qlog().Error(title, "reply.err", err.message());
    reply->set_isok(false);
    reply->set_msg(err.message());
  } else {
    qlog().Debug(title, "success", "ok");
    reply->set_isok(true);
  }
  // fetch_add returns the old value, hence the + 1: the first call gets 0 and numbers its reply 1.
  // Being atomic, it gives concurrent repliers different numbers.
  int64_t id = gid.fetch_add(1) + 1;
  // The record is stored under the base pointer type because any_cast matches the exact type; a
  // shared_ptr to Reply would not be found by readers asking for the convention's type.
  Reply(NewMessage(
      id, "", config::EventReply,
      std::shared_ptr<const google::protobuf::Message>(std::move(reply))));
}

std::string Message::String() const {
  const auto& names = config::EventNames();
  auto it = names.find(Ty);
  std::string_view event =
      it == names.end() ? std::string_view("unknow-event") : it->second;
  return fmt::format("{{topic:{}, Ty:{}, Id:{}, Err:{}, Ch:{}}}", Topic, event,
                     ID, Err(), chReply != nullptr);
}

void ReplyChannel::Send(Message m) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !slot_.has_value(); });
  slot_.emplace(std::move(m));
  // Senders and receivers wait on the same condition variable, so waking just one could pick a
  // thread whose condition is still false.
  cv_.notify_all();
}

Message ReplyChannel::Recv() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return slot_.has_value(); });
  Message m = std::move(*slot_);
  slot_.reset();
  cv_.notify_all();
  return m;
}

std::optional<Message> ReplyChannel::RecvFor(
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [this] { return slot_.has_value(); })) {
    return std::nullopt;
  }
  std::optional<Message> m = std::move(slot_);
  // Moving from an optional leaves it engaged, so without this reset the slot would still count as
  // full.
  slot_.reset();
  cv_.notify_all();
  return m;
}

bool ReplyChannel::Full() const {
  std::lock_guard lock(mu_);
  return slot_.has_value();
}

Message NewMessage(int64_t id, std::string topic, int64_t ty, std::any data) {
  Message m;
  m.ID = id;
  m.Topic = std::move(topic);
  m.Ty = ty;
  m.Data = std::move(data);
  m.chReply = std::make_shared<ReplyChannel>();
  return m;
}

}  // namespace quarnel::queue
