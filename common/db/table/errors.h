// Error values and logger of the table layer.
//
// Each error is made once per process, its text its own name, and is
// compared by identity. They are inline variables so that a static
// initialiser in any file including this header sees them already made.
#ifndef QUARNEL_COMMON_DB_TABLE_ERRORS_H_
#define QUARNEL_COMMON_DB_TABLE_ERRORS_H_

#include "base/error.h"
#include "common/log/log.h"

namespace quarnel::table {

// In the order of creation.
inline const Error ErrEmptyPrimaryKey = NewError("ErrEmptyPrimaryKey");
inline const Error ErrPrimaryKey = NewError("ErrPrimaryKey");
inline const Error ErrIndexKey = NewError("ErrIndexKey");
inline const Error ErrTooManyIndex = NewError("ErrTooManyIndex");
inline const Error ErrTablePrefixOrTableName =
    NewError("ErrTablePrefixOrTableName");
inline const Error ErrDupPrimaryKey = NewError("ErrDupPrimaryKey");
inline const Error ErrNilValue = NewError("ErrNilValue");

// The table layer's logger, context ("module", "db.table"); made at start.
const log::Logger& TableLog();

}  // namespace quarnel::table

#endif  // QUARNEL_COMMON_DB_TABLE_ERRORS_H_
