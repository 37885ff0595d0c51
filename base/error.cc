/*
 * Creates error values, each with a newly allocated Rep whose address is its identity.
 */
#include "base/error.h"

namespace quarnel {

const std::string& Error::message() const {
  // Never freed, so the reference stays valid even during static destruction.
  static const std::string* const kEmpty = new std::string();
  return rep_ ? rep_->message : *kEmpty;
}

Error NewError(std::string message) {
  return Error(
      std::make_shared<const Error::Rep>(Error::Rep{std::move(message), -1}));
}

Error NewCodedError(int code, std::string message) {
  return Error(
      std::make_shared<const Error::Rep>(Error::Rep{std::move(message), code}));
}

}  // namespace quarnel
