/*
 * Defines one shared error value whose text takes its number from the constant below.
 */
#include "common/merkle/merkle.h"

namespace quarnel::merkle {

namespace {
constexpr int kMaxHashStrLen = 64;
}  // namespace

const Error ErrHashStrSize =
    Errorf("max hash string length is {} bytes", kMaxHashStrLen);

}  // namespace quarnel::merkle
