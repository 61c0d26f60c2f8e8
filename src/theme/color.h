#pragma once
// Colours and modifier sets of the theme, with their text forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/app_error.h"

namespace quire::theme {

// The terminal's 16 basic colours, in palette order.
enum class Named : std::uint8_t {
  Black, Red, Green, Yellow, Blue, Magenta, Cyan, Gray,
  DarkGray, LightRed, LightGreen, LightYellow, LightBlue, LightMagenta, LightCyan, White,
};

struct Color {
  enum class Kind : std::uint8_t { Reset, Named, Indexed, Rgb };
  Kind kind = Kind::Reset;
  std::uint8_t index = 0;  // Named: the Named value; Indexed: the palette index
  std::uint8_t r = 0, g = 0, b = 0;

  constexpr Color() = default;
  constexpr Color(Named n) : kind(Kind::Named), index(static_cast<std::uint8_t>(n)) {}
  static constexpr Color reset() { return {}; }
  static constexpr Color indexed(std::uint8_t i) {
    Color c;
    c.kind = Kind::Indexed;
    c.index = i;
    return c;
  }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Color c;
    c.kind = Kind::Rgb;
    c.r = r;
    c.g = g;
    c.b = b;
    return c;
  }
  constexpr Named named() const { return static_cast<Named>(index); }
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

// Reads a colour name ("light-red", "Bright White", "grey"…), a palette index ("208",
// "+12") or "#RRGGBB" (either case). Fails with "Failed to parse Colors".
Result<Color> parse_color(std::string_view text);
// "Reset", the capitalised names, "#RRGGBB" in upper case, or the bare index.
std::string format_color(const Color& c);

// Text attribute bits.
namespace modifier {
inline constexpr std::uint16_t BOLD = 1;
inline constexpr std::uint16_t DIM = 2;
inline constexpr std::uint16_t ITALIC = 4;
inline constexpr std::uint16_t UNDERLINED = 8;
inline constexpr std::uint16_t SLOW_BLINK = 16;
inline constexpr std::uint16_t RAPID_BLINK = 32;
inline constexpr std::uint16_t REVERSED = 64;
inline constexpr std::uint16_t HIDDEN = 128;
inline constexpr std::uint16_t CROSSED_OUT = 256;
}  // namespace modifier

// Reads "BOLD | DIM" (pieces trimmed; "0x…" pieces as hexadecimal bits; "" is the
// empty set). Errors: "encountered empty flag", "invalid hex flag `…`",
// "unrecognized named flag `…`".
Result<std::uint16_t> parse_modifier(std::string_view text);
// The member names in bit order joined by " | ", unknown bits as one "0x…" member.
std::string format_modifier(std::uint16_t bits);

}  // namespace quire::theme
