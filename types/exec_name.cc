/*
 * Builds, strips and checks executor names by their prefixes and dots. GetRealExecName builds on
 * GetParaExecName, and IsAllowExecName on GetRealExecName, so a change in title stripping reaches
 * the permission check. Results of type string_view point into the caller's bytes.
 */
#include "types/exec_name.h"

#include "common/crypto/crypto.h"
#include "types/config/tables.h"
#include "types/executor.h"

namespace quarnel::types {

namespace {

// Both limits are inclusive and count bytes.
constexpr size_t kMaxExecNameLength = 100;
constexpr size_t kMinExecNameLength = 3;

bool LengthAllowed(std::string_view s) {
  return s.size() >= kMinExecNameLength && s.size() <= kMaxExecNameLength;
}

}  // namespace

std::string ExecName(const config::QuarnelConfig& cfg, std::string_view name) {
  if (name.size() >= 2 && name[0] == '#') return std::string(name.substr(1));
  if (name.starts_with(config::ParaKey)) return std::string(name);
  // The title is read once, so a concurrent title change cannot mix two.
  std::string title = cfg.GetParaName();
  if (!title.empty()) return title + std::string(name);
  return std::string(name);
}

std::string_view GetParaExec(const config::QuarnelConfig& cfg,
                             std::string_view execer) {
  std::string title = cfg.GetParaName();
  if (title.empty()) return execer;
  if (execer.starts_with(title)) return execer.substr(title.size());
  return execer;
}

std::string_view GetParaExecName(std::string_view execer) {
  if (!execer.starts_with(config::ParaKey)) return execer;
  // The title ends at the third dot: in "user.p.game.coins" that is index 11, so the result starts
  // at 12.
  int dots = 0;
  for (size_t i = 0; i < execer.size(); i++) {
    if (execer[i] != '.') continue;
    if (++dots == 3) {
      if (i + 1 < execer.size()) return execer.substr(i + 1);
      break;
    }
  }
  return execer;
}

std::string_view GetRealExecName(std::string_view execer) {
  std::string_view name = GetParaExecName(execer);
  // A bare title such as "user.p.game." is left whole by the stripping. Without this return the
  // next step would reduce it to "p".
  if (name.starts_with(config::ParaKey)) return name;
  if (!name.starts_with(UserKey)) return name;
  size_t end = name.find('.', UserKey.size());
  if (end == std::string_view::npos) end = name.size();
  // An empty part, as in "user..x" or "user.", leaves the name unchanged.
  if (end > UserKey.size()) {
    return name.substr(UserKey.size(), end - UserKey.size());
  }
  return name;
}

bool IsAllowExecName(std::string_view name, std::string_view execer) {
  if (!LengthAllowed(name) || !LengthAllowed(execer)) return false;
  if (name.find('-') != std::string_view::npos ||
      name.find('#') != std::string_view::npos) {
    return false;
  }
  // The real name of "user.evm.0xabc" is "evm", so "user.evm" does not match it.
  if (name != execer && name != GetRealExecName(execer)) return false;
  if (name.starts_with(UserKey)) return true;
  return config::IsAllowUserExec(name);
}

bool IsSpecificParaExecName(std::string_view title, std::string_view exec) {
  return exec.starts_with(config::ParaKey) && exec.starts_with(title);
}

std::string GetSignName(std::string_view execer, int32_t signType) {
  if (!execer.empty()) {
    if (const ExecutorType* t = LoadExecutorType(execer)) {
      auto [name, err] = t->GetCryptoDriver(signType);
      // An error from the type is no failure here; the registry answers instead.
      if (!err) return name;
    }
  }
  return crypto::GetName(signType);
}

}  // namespace quarnel::types
