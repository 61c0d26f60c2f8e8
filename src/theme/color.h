#pragma once
// Colours and modifier sets of the theme, with their text forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/draw/style.h"
#include "runtime/app_error.h"

namespace quire::theme {

// The drawing kit's colours: the terminal default, 16 named, palette index or RGB.
using Named = kit::draw::Named;
using Color = kit::draw::Color;

// Reads a colour name ("light-red", "Bright White", "grey"…), a palette index ("208",
// "+12") or "#RRGGBB" (either case). Fails with "Failed to parse Colors".
Result<Color> parse_color(std::string_view text);
// "Reset", the capitalised names, "#RRGGBB" in upper case, or the bare index.
std::string format_color(const Color& c);

// Text attribute bits (Modifier::BOLD, …).
using Modifier = kit::draw::Modifier;

// Reads "BOLD | DIM" (pieces trimmed; "0x…" pieces as hexadecimal bits; "" is the
// empty set). Errors: "encountered empty flag", "invalid hex flag",
// "unrecognized named flag".
Result<std::uint16_t> parse_modifier(std::string_view text);
// The member names in bit order joined by " | ", unknown bits as one "0x…" member.
std::string format_modifier(std::uint16_t bits);

}  // namespace quire::theme
