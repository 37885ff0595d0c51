/*
 * Fills and reads three process-wide maps: drivers by registered name, drivers by executor
 * address, and addresses by name. Register checks its arguments, files the entry by name, then
 * files the address and uses it as the key of the second map. ExecAddress prefers a filed address
 * and derives one otherwise. The maps have no lock, so registration has to be finished before
 * other threads read them.
 */
#include "system/dapp/register.h"

#include <algorithm>
#include <utility>

#include "base/init.h"
#include "base/stop.h"
#include "common/address/address.h"
#include "types/exec_name.h"

namespace quarnel::dapp {
namespace {

using DriverMap = std::map<std::string, DriverEntry, std::less<>>;
using AddressMap = std::map<std::string, std::string, std::less<>>;

// Process-wide, made on first use and never freed.
DriverMap& registedExecDriver() {
  static auto* m = new DriverMap();
  return *m;
}
DriverMap& execDrivers() {
  static auto* m = new DriverMap();
  return *m;
}
AddressMap& execAddressNameMap() {
  static auto* m = new AddressMap();
  return *m;
}
log::Logger& Dlog() {
  static auto* l = new log::Logger(log::New("module", "execs.base"));
  return *l;
}

// Touches each function-local static so that all of them exist once this start-up step has run.
void InitDapp() {
  Dlog();
  registedExecDriver();
  execDrivers();
  execAddressNameMap();
}
QUARNEL_INIT_STEP(kInitRankDapp, InitDapp);

}  // namespace

const log::Logger& dlog() { return Dlog(); }

const DriverMap& RegistedExecDriver() { return registedExecDriver(); }
const DriverMap& ExecDrivers() { return execDrivers(); }
const AddressMap& ExecAddressNameMap() { return execAddressNameMap(); }

std::string ExecAddress(std::string_view name) {
  const AddressMap& m = execAddressNameMap();
  if (auto it = m.find(name); it != m.end()) return it->second;
  return address::ExecAddress(name);
}

void registerAddress(std::string_view name) {
  if (name.empty()) Panic("empty name string");
  AddressMap& m = execAddressNameMap();
  // A name already filed keeps its address, so filing it again is harmless.
  if (m.find(name) != m.end()) return;
  m.emplace(std::string(name), address::ExecAddress(name));
}

void Register(const config::QuarnelConfigPtr& cfg, std::string_view name,
              DriverCreate create, int64_t height) {
  if (cfg == nullptr) Panic("Execute: GetConfig is nil");
  if (!create) Panic("Execute: Register driver is nil");
  DriverMap& byName = registedExecDriver();
  if (byName.find(name) != byName.end()) {
    Panicf("Execute: Register called twice for driver {}", name);
  }
  // One shared entry serves both maps, so the name and the address give the same object.
  auto entry = std::make_shared<const driverWithHeight>(
      driverWithHeight{create, height});
  byName.emplace(std::string(name), entry);
  registerAddress(name);
  // Unlike the map by name, an entry already under this address is replaced without a stop.
  execDrivers().insert_or_assign(ExecAddress(name), entry);

  if (cfg->IsPara()) {
    const config::Forks* forks = cfg->GetForkTable();
    // Without a fork table the chain's own name applies only from MaxHeight.
    int64_t paraHeight = forks != nullptr
                             ? forks->GetFork("ForkEnableParaRegExec")
                             : config::MaxHeight;
    std::string paraName = types::ExecName(*cfg, name);
    registerAddress(paraName);
    execDrivers().insert_or_assign(
        ExecAddress(paraName),
        std::make_shared<const driverWithHeight>(
            driverWithHeight{create, std::max(height, paraHeight)}));
  }
}

}  // namespace quarnel::dapp
