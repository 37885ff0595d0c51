// Go-style renderings that the system's messages use.
#ifndef QUARNEL_BASE_QUOTE_H_
#define QUARNEL_BASE_QUOTE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel {

// The text in double quotes with backslash escapes, as %q renders it:
// \a \b \f \n \r \t \v \\ \" by name, other control bytes and bytes that are
// not valid UTF-8 as \xNN, DEL as \x7f, unprintable code points (C1
// controls, non-ASCII spaces, separators, format characters, private use) as
// \uNNNN or \UNNNNNNNN; printable text unchanged.
std::string Quote(std::string_view s);

// Outside input echoed into a message is cut to this many bytes, so that a
// huge input cannot make a huge message.
inline constexpr size_t kMaxEchoLength = 64;
// The marker that follows an echo that was cut.
inline constexpr std::string_view kCutMarker = "...";

// s unchanged when it holds at most kMaxEchoLength bytes; else its first
// bytes (at most kMaxEchoLength, never ending inside a UTF-8 sequence)
// followed by kCutMarker. For echoes that a message frames itself.
std::string Cut(std::string_view s);

// Quote(s) when s holds at most kMaxEchoLength bytes; else Quote of the
// prefix that Cut keeps, followed by kCutMarker outside the quotes, so the
// marker cannot be taken for part of the input.
std::string QuoteCut(std::string_view s);

// "*types." followed by the record name, as %T renders a record.
std::string RecordTypeName(std::string_view record_name);

}  // namespace quarnel

#endif  // QUARNEL_BASE_QUOTE_H_
