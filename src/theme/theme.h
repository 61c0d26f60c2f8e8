#pragma once
// The theme: six source colours and every style of the interface derived from them.
#include <cstdint>
#include <optional>

#include "cache/json_file.h"
#include "runtime/app_error.h"
#include "theme/color.h"

namespace quire::theme {

// A change to a cell's look: present colours replace, modifiers are added and removed.
using Style = kit::draw::Style;

struct ThemeColors {
  Color text_color;
  Color primary_color;
  Color warning_color;
  Color error_color;
  Color success_color;
  Color info_color;

  static ThemeColors default_colors();
  friend bool operator==(const ThemeColors&, const ThemeColors&) = default;
};

// One framed area: its text, border, border title and the key hints on the border.
struct BasicSetting {
  Style text, border, border_title, border_info;
  friend bool operator==(const BasicSetting&, const BasicSetting&) = default;
};

struct SearchSetting {
  Style success_border, success_border_info, error_border, error_border_info, placeholder, text;
  friend bool operator==(const SearchSetting&, const SearchSetting&) = default;
};

struct NovelSetting {
  Style chapter, page, content, progress, border;
  friend bool operator==(const NovelSetting&, const NovelSetting&) = default;
};

struct ThemeConfig {
  ThemeColors colors;
  Style logo, highlight, selected, empty, detail_info;
  BasicSetting basic, loading_modal, warning_modal, error_modal;
  SearchSetting search;
  NovelSetting novel;

  // Every style derived from the six colours; `colors` is `c`.
  static ThemeConfig from_colors(const ThemeColors& c);
  // The built-in theme.
  static ThemeConfig default_theme() { return from_colors(ThemeColors::default_colors()); }
  // Writes "theme.json" in the data directory.
  Result<void> save() const;

  friend bool operator==(const ThemeConfig&, const ThemeConfig&) = default;
};

// "theme.json" from the data directory; the built-in theme when the file cannot be
// opened or read in any way. Fails only when the data directory cannot be found.
Result<ThemeConfig> load_theme();

// Reads a theme from the text of a theme file (a key it reads, given twice, is an error;
// other keys are ignored).
Result<ThemeConfig> parse_theme(std::string_view text);

// JSON forms (colours: text, {"Rgb": [r, g, b]} or {"Indexed": n} when reading).
void to_json(cache::Json& j, const Color& c);
void from_json(const cache::Json& j, Color& c);
void to_json(cache::Json& j, const Style& s);
void from_json(const cache::Json& j, Style& s);
void to_json(cache::Json& j, const ThemeColors& c);
void from_json(const cache::Json& j, ThemeColors& c);
void to_json(cache::Json& j, const BasicSetting& s);
void from_json(const cache::Json& j, BasicSetting& s);
void to_json(cache::Json& j, const SearchSetting& s);
void from_json(const cache::Json& j, SearchSetting& s);
void to_json(cache::Json& j, const NovelSetting& s);
void from_json(const cache::Json& j, NovelSetting& s);
void to_json(cache::Json& j, const ThemeConfig& t);
void from_json(const cache::Json& j, ThemeConfig& t);

}  // namespace quire::theme

// The drawing kit's colours and styles live in another namespace, so their JSON forms
// are found through these serializers.
namespace nlohmann {
template <>
struct adl_serializer<quire::kit::draw::Color> {
  static void to_json(quire::cache::Json& j, const quire::kit::draw::Color& c) {
    quire::theme::to_json(j, c);
  }
  static void from_json(const quire::cache::Json& j, quire::kit::draw::Color& c) {
    quire::theme::from_json(j, c);
  }
};
template <>
struct adl_serializer<quire::kit::draw::Style> {
  static void to_json(quire::cache::Json& j, const quire::kit::draw::Style& s) {
    quire::theme::to_json(j, s);
  }
  static void from_json(const quire::cache::Json& j, quire::kit::draw::Style& s) {
    quire::theme::from_json(j, s);
  }
};
}  // namespace nlohmann
