#pragma once
// Trimming by the Unicode White_Space property on UTF-8 text.
#include <string_view>

namespace quire::book_source {

std::string_view trim_white_space(std::string_view s);

}  // namespace quire::book_source
