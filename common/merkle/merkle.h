// Error values of the merkle helpers.
#ifndef QUARNEL_COMMON_MERKLE_MERKLE_H_
#define QUARNEL_COMMON_MERKLE_MERKLE_H_

#include "base/error.h"

namespace quarnel::merkle {

// "max hash string length is 64 bytes".
extern const Error ErrHashStrSize;

}  // namespace quarnel::merkle

#endif  // QUARNEL_COMMON_MERKLE_MERKLE_H_
