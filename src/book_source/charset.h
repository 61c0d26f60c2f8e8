#pragma once
// Response bodies to UTF-8 text by the charset their Content-Type names.
#include <string>
#include <string_view>

namespace quire::book_source {

// The charset parameter of a Content-Type value ("text/html; charset=GBK" -> "GBK"), or "".
std::string charset_of(std::string_view content_type);

// Decodes `body` by `charset` (UTF-8 when empty or unknown). A byte-order mark decides
// over the charset and is dropped. Bytes that do not decode become U+FFFD.
std::string decode_body(std::string_view body, std::string_view charset);

// UTF-8 with every ill-formed sequence replaced by U+FFFD (one per maximal subpart).
std::string sanitize_utf8(std::string_view bytes);

}  // namespace quire::book_source
