// The driver registry: which contract driver a node makes for an executor
// name or an executor address, and from which block height.
//
// A contract registers once, from its start-up function, on one task before
// any task reads the registry; afterwards the maps are only read. Entries
// are never removed or changed, and a name's address, once filed, stays.
#ifndef QUARNEL_SYSTEM_DAPP_REGISTER_H_
#define QUARNEL_SYSTEM_DAPP_REGISTER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/log/log.h"
#include "types/config/config.h"

namespace quarnel::dapp {

class Driver;

// Makes a new driver of a contract, bound to its executor type.
using DriverCreate = std::function<std::unique_ptr<Driver>()>;

// A registry entry: the constructor and the height from which it applies.
struct driverWithHeight {
  DriverCreate create;
  int64_t height = 0;
};
using DriverEntry = std::shared_ptr<const driverWithHeight>;

// Files a driver under name and under its executor address; on a parallel
// chain also under the address of the chain's form of the name (see
// ExecName), applying from the greater of height and the height of the fork
// "ForkEnableParaRegExec". Stops with "Execute: GetConfig is nil",
// "Execute: Register driver is nil" or "Execute: Register called twice for
// driver <name>"; a stop leaves what earlier steps filed.
void Register(const config::QuarnelConfigPtr& cfg, std::string_view name,
              DriverCreate create, int64_t height);

// The executor address of name: the one filed for it, else the computed one
// (which this look-up does not file). Stops for a name over 100 bytes, as
// the address derivation does; check outside input first.
std::string ExecAddress(std::string_view name);

// Files the executor address of name. Stops with "empty name string".
void registerAddress(std::string_view name);

// Read views of the registry for a node: entries by registered name, entries
// by executor address, and executor addresses by name.
const std::map<std::string, DriverEntry, std::less<>>& RegistedExecDriver();
const std::map<std::string, DriverEntry, std::less<>>& ExecDrivers();
const std::map<std::string, std::string, std::less<>>& ExecAddressNameMap();

// The framework's driver logger, context ("module", "execs.base").
const log::Logger& dlog();

}  // namespace quarnel::dapp

#endif  // QUARNEL_SYSTEM_DAPP_REGISTER_H_
