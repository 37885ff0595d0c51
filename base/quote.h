// Go-style renderings that the system's messages use.
#ifndef QUARNEL_BASE_QUOTE_H_
#define QUARNEL_BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace quarnel {

// The text in double quotes with backslash escapes, as %q renders it:
// \a \b \f \n \r \t \v \\ \" by name, other control bytes and bytes that are
// not valid UTF-8 as \xNN, DEL as \x7f, unprintable code points (C1
// controls, non-ASCII spaces, separators, format characters, private use) as
// \uNNNN or \UNNNNNNNN; printable text unchanged.
std::string Quote(std::string_view s);

// "*types." followed by the record name, as %T renders a record.
std::string RecordTypeName(std::string_view record_name);

}  // namespace quarnel

#endif  // QUARNEL_BASE_QUOTE_H_
