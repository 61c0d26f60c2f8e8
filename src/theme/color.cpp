/*
 * Translates colours and text attribute sets to and from the strings used in a theme. Parsing a
 * colour tries the names first, then a palette index, then a hex triple, and reports one error
 * when none fits. Attribute sets are read piece by piece between bars and gathered into a bit
 * mask. The name tables serve both directions, so a change to one affects reading and writing
 * alike.
 */
#include "theme/color.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

namespace quire::theme {

namespace {

// The position of a name is the numeric value of its Named member: parse_color casts the index to
// Named and format_color looks names up by index.
constexpr std::array<std::string_view, 16> kNames = {
    "Black",     "Red",          "Green",     "Yellow",   "Blue",       "Magenta",
    "Cyan",      "Gray",         "DarkGray",  "LightRed", "LightGreen", "LightYellow",
    "LightBlue", "LightMagenta", "LightCyan", "White"};

// format_modifier writes names in this order.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 9> kModifiers = {{
    {"BOLD", Modifier::BOLD},
    {"DIM", Modifier::DIM},
    {"ITALIC", Modifier::ITALIC},
    {"UNDERLINED", Modifier::UNDERLINED},
    {"SLOW_BLINK", Modifier::SLOW_BLINK},
    {"RAPID_BLINK", Modifier::RAPID_BLINK},
    {"REVERSED", Modifier::REVERSED},
    {"HIDDEN", Modifier::HIDDEN},
    {"CROSSED_OUT", Modifier::CROSSED_OUT},
}};

// The search resumes after the inserted text, so a replacement is not itself rescanned. `from`
// must not be empty.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
}

std::string lower(std::string_view s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The limit is tested after each digit, so `v` cannot overflow on long input: "255" is accepted,
// "256" is not, and "007" gives 7.
std::optional<int> parse_index(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > 255) return std::nullopt;
  }
  return v;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<Color> parse_color(std::string_view text) {
  std::string w;
  for (char c : lower(text)) {
    if (c != ' ' && c != '-' && c != '_') w += c;
  }
  // The order matters, as later rules work on the results of earlier ones: "Bright Black" becomes
  // "lightblack" and then "darkgray", while "light-grey" becomes "lightgray" and then "white".
  replace_all(w, "bright", "light");
  replace_all(w, "grey", "gray");
  replace_all(w, "silver", "gray");
  replace_all(w, "lightblack", "darkgray");
  replace_all(w, "lightwhite", "white");
  replace_all(w, "lightgray", "white");
  if (w == "reset") return Color::reset();
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (w == lower(kNames[i])) return Color(static_cast<Named>(i));
  }
  // Index and hex forms are read from the original text, not the stripped copy, so " 208" with a
  // leading space is refused although names may contain spaces.
  if (auto idx = parse_index(text)) return Color::indexed(static_cast<std::uint8_t>(*idx));
  if (text.size() == 7 && text[0] == '#') {
    int v[6];
    bool ok = true;
    for (int i = 0; i < 6; ++i) {
      v[i] = hex_value(text[i + 1]);
      ok = ok && v[i] >= 0;
    }
    if (ok) {
      return Color::rgb(static_cast<std::uint8_t>(v[0] * 16 + v[1]),
                        static_cast<std::uint8_t>(v[2] * 16 + v[3]),
                        static_cast<std::uint8_t>(v[4] * 16 + v[5]));
    }
  }
  return fail(AppError::message("Failed to parse Colors"));
}

std::string format_color(const Color& c) {
  switch (c.kind) {
    case Color::Kind::Reset:
      return "Reset";
    case Color::Kind::Named:
      // The mask keeps the lookup inside the 16 names.
      return std::string(kNames[c.index & 15]);
    case Color::Kind::Indexed:
      return std::to_string(c.index);
    case Color::Kind::Rgb:
      return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b);
  }
  return "Reset";
}

Result<std::uint16_t> parse_modifier(std::string_view text) {
  // Blank text is the empty set, but a blank piece beside a bar is an error, as in "BOLD |".
  if (trim(text).empty()) return std::uint16_t{0};
  std::uint16_t bits = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = text.find('|', start);
    std::string_view piece =
        trim(text.substr(start, bar == std::string_view::npos ? text.npos : bar - start));
    if (piece.empty()) return fail(AppError::message("encountered empty flag"));
    if (piece.starts_with("0x")) {
      std::string_view hex = piece.substr(2);
      unsigned v = 0;
      bool ok = !hex.empty();
      for (char c : hex) {
        int h = hex_value(c);
        // Testing before the shift keeps the value within 16 bits: 0xFFFF passes because `v` is
        // 0xFFF before its last digit, and one more digit fails.
        if (h < 0 || v > 0xFFF) {
          ok = false;
          break;
        }
        v = v * 16 + static_cast<unsigned>(h);
      }
      if (!ok) return fail(AppError::message("invalid hex flag"));
      bits |= static_cast<std::uint16_t>(v);
    } else {
      bool found = false;
      for (const auto& [name, bit] : kModifiers) {
        // Names must match exactly, in upper case.
        if (piece == name) {
          bits |= bit;
          found = true;
        }
      }
      if (!found) return fail(AppError::message("unrecognized named flag"));
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return bits;
}

std::string format_modifier(std::uint16_t bits) {
  std::string out;
  std::uint16_t rest = bits;
  for (const auto& [name, bit] : kModifiers) {
    if (bits & bit) {
      if (!out.empty()) out += " | ";
      out += name;
      rest = static_cast<std::uint16_t>(rest & ~bit);
    }
  }
  // Bits without a name are kept as one hexadecimal piece, which parse_modifier can read back, so
  // no bit is lost in a round trip.
  if (rest) {
    if (!out.empty()) out += " | ";
    out += fmt::format("{:#x}", rest);
  }
  return out;
}

}  // namespace quire::theme
