/*
 * Creates the client component's logger on first use, never destroys it, and has an init step
 * trigger that.
 */
#include "client/queue_protocol.h"

#include "base/init.h"

namespace quarnel::client {
namespace {

log::Logger& ClientLog() {
  static log::Logger* l = new log::Logger(log::New("module", "client"));
  return *l;
}

void InitClient() { ClientLog(); }
QUARNEL_INIT_STEP(kInitRankDapp, InitClient);

}  // namespace

const log::Logger& Log() { return ClientLog(); }

}  // namespace quarnel::client
