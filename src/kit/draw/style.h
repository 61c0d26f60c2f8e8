#pragma once
// Colours, text attributes and the style that combines them.
#include <compare>
#include <cstdint>
#include <optional>

namespace quire::kit::draw {

// The terminal's 16 basic colours, in palette order (0-7 normal, 8-15 bright).
enum class Named : std::uint8_t {
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  Gray,
  DarkGray,
  LightRed,
  LightGreen,
  LightYellow,
  LightBlue,
  LightMagenta,
  LightCyan,
  White,
};

// A colour: the terminal default, one of the 16 named colours, an entry of the
// 256-colour palette, or 24-bit RGB.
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

// A set of text attributes (16 bits; the listed ones are the ones terminals know).
struct Modifier {
  std::uint16_t bits = 0;

  static constexpr std::uint16_t BOLD = 1;
  static constexpr std::uint16_t DIM = 2;
  static constexpr std::uint16_t ITALIC = 4;
  static constexpr std::uint16_t UNDERLINED = 8;
  static constexpr std::uint16_t SLOW_BLINK = 16;
  static constexpr std::uint16_t RAPID_BLINK = 32;
  static constexpr std::uint16_t REVERSED = 64;
  static constexpr std::uint16_t HIDDEN = 128;
  static constexpr std::uint16_t CROSSED_OUT = 256;

  constexpr Modifier() = default;
  constexpr Modifier(std::uint16_t b) : bits(b) {}

  constexpr bool empty() const { return bits == 0; }
  constexpr bool contains(Modifier m) const { return (bits & m.bits) == m.bits; }
  constexpr Modifier operator|(Modifier o) const { return Modifier(bits | o.bits); }
  constexpr Modifier operator&(Modifier o) const { return Modifier(bits & o.bits); }
  constexpr Modifier operator~() const { return Modifier(static_cast<std::uint16_t>(~bits)); }
  constexpr Modifier& operator|=(Modifier o) {
    bits |= o.bits;
    return *this;
  }

  friend constexpr bool operator==(const Modifier&, const Modifier&) = default;
};

// A change to a cell's look. Present colours replace the cell's colours, absent ones
// leave them; then the cell gains `add_modifier` and loses `sub_modifier`.
// The empty style changes nothing.
struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  std::optional<Color> underline_color;
  Modifier add_modifier;
  Modifier sub_modifier;

  constexpr Style with_fg(Color c) const {
    Style s = *this;
    s.fg = c;
    return s;
  }
  constexpr Style with_bg(Color c) const {
    Style s = *this;
    s.bg = c;
    return s;
  }
  constexpr Style with_underline_color(Color c) const {
    Style s = *this;
    s.underline_color = c;
    return s;
  }
  constexpr Style add(Modifier m) const {
    Style s = *this;
    s.add_modifier = (s.add_modifier | m);
    s.sub_modifier = s.sub_modifier & ~m;
    return s;
  }
  constexpr Style remove(Modifier m) const {
    Style s = *this;
    s.sub_modifier = (s.sub_modifier | m);
    s.add_modifier = s.add_modifier & ~m;
    return s;
  }
  // This style with `over` applied on top: what applying both in turn would do.
  constexpr Style patch(const Style& over) const {
    Style s = *this;
    if (over.fg) s.fg = over.fg;
    if (over.bg) s.bg = over.bg;
    if (over.underline_color) s.underline_color = over.underline_color;
    s.add_modifier = (s.add_modifier & ~over.sub_modifier) | over.add_modifier;
    s.sub_modifier = (s.sub_modifier & ~over.add_modifier) | over.sub_modifier;
    return s;
  }

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

}  // namespace quire::kit::draw
