// Queue messages: what the node's modules send each other, addressed by
// topic and event number, and how a receiver answers one.
//
// A message carries any value in `Data`. By convention a record travels as
// std::shared_ptr<const google::protobuf::Message> and a failure as an
// `Error`; `GetData` and `Err` tell the two apart. A message that expects an
// answer has a reply channel with room for one message; `Reply` puts the
// answer there and `ReplyErr` builds a `Reply` record from an error first.
//
// Thread safety: a `Message` is a value; copies share the reply channel,
// which is safe to use from several threads.
#ifndef QUARNEL_QUEUE_QUEUE_H_
#define QUARNEL_QUEUE_QUEUE_H_

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/log/log.h"

namespace quarnel::queue {

// Error values of the queue, in the order of creation.
inline const Error ErrIsQueueClosed = NewError("ErrIsQueueClosed");
inline const Error ErrQueueTimeout = NewError("ErrQueueTimeout");
inline const Error ErrQueueChannelFull = NewError("ErrQueueChannelFull");

class ReplyChannel;

class Message {
 public:
  std::string Topic;  // the addressed module ("store", ...)
  int64_t Ty = 0;     // event number
  int64_t ID = 0;     // message number
  std::any Data;      // request, reply or an Error
  // Where the answer goes; null for a message that expects none.
  std::shared_ptr<ReplyChannel> chReply;
  // A function bound to the message; nothing here sets or calls it.
  std::function<void(const Message&)> callback;

  // Data, or an empty value when Data is an error.
  std::any GetData() const;
  // Data when it is an error, else nil.
  Error Err() const;
  // Answers the message: puts reply on the reply channel, waiting while the
  // channel is full. Without a reply channel it only logs. The log records
  // carry the text form only: Data may hold secrets (wallet replies).
  void Reply(Message reply) const;
  // Answers with a `Reply` record: isOk false and the error's text for an
  // error, isOk true otherwise. The answer has event EventReply, an empty
  // topic, the next message number and a reply channel of its own.
  void ReplyErr(std::string_view title, const Error& err) const;
  // "{topic:<topic>, Ty:<event name>, Id:<id>, Err:<error>, Ch:<bool>}";
  // "unknow-event" for a number without a name, "<nil>" without an error.
  std::string String() const;
};

// A channel holding at most one message.
class ReplyChannel {
 public:
  // Puts m in, waiting while a message is already there.
  void Send(Message m);
  // Takes the message out, waiting until there is one.
  Message Recv();
  // Takes the message out, waiting at most timeout; nullopt when none came.
  std::optional<Message> RecvFor(std::chrono::milliseconds timeout);
  bool Full() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Message> slot_;
};

// A message with the values given and a reply channel with room for one.
Message NewMessage(int64_t id, std::string topic, int64_t ty, std::any data);

// The queue's logger, context ("module", "queue").
const log::Logger& qlog();

}  // namespace quarnel::queue

#endif  // QUARNEL_QUEUE_QUEUE_H_
