#pragma once
// Trimming by the Unicode White_Space property on UTF-8 text (private to the analyzers).
#include <string_view>

namespace quire::book_source::analyzer_internal {

std::string_view trim_white_space(std::string_view s);

}  // namespace quire::book_source::analyzer_internal
