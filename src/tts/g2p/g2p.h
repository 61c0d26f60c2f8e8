#pragma once
// Chinese text (with numbers and Latin words inside it) to the phoneme symbol string
// of the speech model.
#include <string>
#include <string_view>

#include "runtime/app_error.h"

namespace quire::tts::g2p {

// The whole conversion of one speech segment. Thread-safe; the tables are built on
// the first call. The only error is a built-in pattern that fails to compile.
Result<std::string> g2p(std::string_view text);

}  // namespace quire::tts::g2p
