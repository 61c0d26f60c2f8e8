/*
 * Builds a theme from six base colours and converts it to and from JSON. Reading goes from
 * load_theme to parse_theme, which checks for repeated keys while the text is parsed and then lets
 * the from_json overloads fill the theme from the top object down to single colours. Those
 * overloads report problems by throwing, and parse_theme turns the exceptions into a Result. The
 * field tables drive reading, writing and the repeated-key check alike, so the three stay in step.
 */
#include "theme/theme.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <type_traits>
#include <vector>

#include "cache/data_dir.h"
#include "cache/json_fields.h"

namespace quire::theme {

using cache::Json;
using cache::JsonError;

ThemeColors ThemeColors::default_colors() {
  return {Color::reset(),  Named::LightBlue,  Named::LightYellow,
          Named::LightRed, Named::LightGreen, Named::Gray};
}

namespace {

// A style with only a foreground and modifier changes; the other two colours stay unset. Passing
// nullopt leaves the foreground unset as well, for styles that change nothing but modifiers.
Style fg(std::optional<Color> c, std::uint16_t add = 0, std::uint16_t sub = 0) {
  return Style{c, std::nullopt, std::nullopt, add, sub};
}

// The reference points into `j` and is valid only as long as `j` is. A member holding null counts
// as present. The lookup relies on missing_field throwing, because the iterator is dereferenced
// right after it.
const Json& member(const Json& j, const char* key) {
  if (!j.is_object()) throw JsonError("invalid type: expected an object");
  auto it = j.find(key);
  if (it == j.end()) cache::missing_field(key);
  return *it;
}

template <class T>
T member_as(const Json& j, const char* key) {
  return member(j, key).get<T>();
}

std::uint16_t modifier_of(const Json& j, const char* key) {
  const Json& v = member(j, key);
  if (!v.is_string()) throw JsonError(std::string("invalid type for `") + key + "`");
  auto bits = parse_modifier(v.get<std::string>());
  // The parser returns its error as a value, but the from_json functions can only fail by
  // throwing, so the text is carried over into an exception.
  if (!bits) throw JsonError(bits.error().text());
  return *bits;
}

// A missing key and an explicit null both mean "not set", unlike members fetched through member(),
// which must be there.
std::optional<Color> optional_color(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<Color>();
}

Json optional_color_json(const std::optional<Color>& c) {
  return c ? Json(*c) : Json(nullptr);
}

std::uint8_t byte_of(const Json& v) {
  if (!v.is_number_integer() && !v.is_number_unsigned())
    throw JsonError("invalid colour component");
  auto n = v.get<long long>();
  // The range is checked before narrowing, as 256 would otherwise become 0. An unsigned number too
  // large for long long turns negative in the conversion and is refused here too.
  if (n < 0 || n > 255) throw JsonError("colour component out of range");
  return static_cast<std::uint8_t>(n);
}

}  // namespace

// Derives the styles once from the palette. Changing `colors` in the result afterwards does not
// recolour the styles; call this again for that.
ThemeConfig ThemeConfig::from_colors(const ThemeColors& c) {
  ThemeConfig t;
  t.colors = c;
  t.logo = fg(c.success_color);
  t.highlight = fg(c.primary_color);
  t.selected = fg(c.success_color);
  t.empty = fg(c.warning_color, Modifier::BOLD);
  t.detail_info = fg(c.warning_color, Modifier::BOLD);
  // The initialisers are positional, in the order text, border, border title, border info. The
  // border adds DIM while its title puts DIM in the set to remove.
  t.basic = {fg(c.text_color), fg(std::nullopt, Modifier::DIM),
             fg(c.primary_color, 0, Modifier::DIM), fg(c.info_color, Modifier::DIM)};
  // The modals give only the first two styles, text and border; the title and info styles stay
  // empty.
  t.loading_modal = {fg(c.primary_color), fg(c.primary_color, Modifier::DIM), {}, {}};
  t.warning_modal = {fg(c.warning_color), fg(c.warning_color, Modifier::DIM), {}, {}};
  t.error_modal = {fg(c.error_color), fg(c.error_color, Modifier::DIM), {}, {}};
  // Success and error each get a pair: a border that adds DIM and an info style that removes it.
  // The placeholder's dark grey is the one fixed colour here and does not follow the palette.
  t.search = {fg(c.success_color, Modifier::DIM),
              fg(c.success_color, 0, Modifier::DIM),
              fg(c.error_color, Modifier::DIM),
              fg(c.error_color, 0, Modifier::DIM),
              fg(Named::DarkGray),
              fg(c.text_color)};
  t.novel = {fg(c.primary_color, 0, Modifier::DIM), fg(c.info_color, Modifier::DIM),
             fg(c.text_color), fg(c.info_color, Modifier::DIM), fg(std::nullopt, Modifier::DIM)};
  return t;
}

// Writing always uses the string form, even for a colour that was read from an object: {"Rgb":
// [255, 0, 0]} is saved as "#FF0000".
void to_json(Json& j, const Color& c) {
  j = format_color(c);
}

void from_json(const Json& j, Color& c) {
  if (j.is_string()) {
    auto parsed = parse_color(j.get<std::string>());
    if (!parsed) throw JsonError(parsed.error().text());
    c = *parsed;
    return;
  }
  // The object form must have exactly one key, so an object with both "Rgb" and "Indexed", or with
  // an extra key, falls through to the error at the end.
  if (j.is_object() && j.size() == 1) {
    if (auto it = j.find("Rgb"); it != j.end()) {
      if (!it->is_array() || it->size() != 3) throw JsonError("invalid Rgb colour");
      c = Color::rgb(byte_of((*it)[0]), byte_of((*it)[1]), byte_of((*it)[2]));
      return;
    }
    if (auto it = j.find("Indexed"); it != j.end()) {
      c = Color::indexed(byte_of(*it));
      return;
    }
  }
  throw JsonError("Failed to parse Colors");
}

void to_json(Json& j, const Style& s) {
  j = Json::object();
  j["fg"] = optional_color_json(s.fg);
  j["bg"] = optional_color_json(s.bg);
  j["underline_color"] = optional_color_json(s.underline_color);
  j["add_modifier"] = format_modifier(s.add_modifier.bits);
  j["sub_modifier"] = format_modifier(s.sub_modifier.bits);
}

// The three colours may be left out, but both modifier strings are required: {"fg": "red"} alone
// fails on add_modifier.
void from_json(const Json& j, Style& s) {
  if (!j.is_object()) throw JsonError("invalid type: expected a style object");
  s.fg = optional_color(j, "fg");
  s.bg = optional_color(j, "bg");
  s.underline_color = optional_color(j, "underline_color");
  s.add_modifier = modifier_of(j, "add_modifier");
  s.sub_modifier = modifier_of(j, "sub_modifier");
}

namespace {

using cache::field;

// The fields of each object of a theme file, for reading and writing.
constexpr auto kColorsFields = std::tuple{field("textColor", &ThemeColors::text_color),
                                          field("primaryColor", &ThemeColors::primary_color),
                                          field("warningColor", &ThemeColors::warning_color),
                                          field("errorColor", &ThemeColors::error_color),
                                          field("successColor", &ThemeColors::success_color),
                                          field("infoColor", &ThemeColors::info_color)};
// The strings in these tables are the file format. Members are read as required, so renaming a key
// makes existing theme files fail to parse, and load_theme then gives the built-in theme.
constexpr auto kSettingFields =
    std::tuple{field("text", &BasicSetting::text), field("border", &BasicSetting::border),
               field("border_title", &BasicSetting::border_title),
               field("border_info", &BasicSetting::border_info)};
constexpr auto kSearchFields =
    std::tuple{field("success_border", &SearchSetting::success_border),
               field("success_border_info", &SearchSetting::success_border_info),
               field("error_border", &SearchSetting::error_border),
               field("error_border_info", &SearchSetting::error_border_info),
               field("placeholder", &SearchSetting::placeholder),
               field("text", &SearchSetting::text)};
constexpr auto kNovelFields =
    std::tuple{field("chapter", &NovelSetting::chapter), field("page", &NovelSetting::page),
               field("content", &NovelSetting::content), field("progress", &NovelSetting::progress),
               field("border", &NovelSetting::border)};
// A member added here also needs a look at child_shape, which takes a key it has no rule for as a
// plain style.
constexpr auto kThemeFields = std::tuple{field("colors", &ThemeConfig::colors),
                                         field("logo", &ThemeConfig::logo),
                                         field("highlight", &ThemeConfig::highlight),
                                         field("selected", &ThemeConfig::selected),
                                         field("empty", &ThemeConfig::empty),
                                         field("detailInfo", &ThemeConfig::detail_info),
                                         field("basic", &ThemeConfig::basic),
                                         field("loadingModal", &ThemeConfig::loading_modal),
                                         field("warningModal", &ThemeConfig::warning_modal),
                                         field("errorModal", &ThemeConfig::error_modal),
                                         field("search", &ThemeConfig::search),
                                         field("novel", &ThemeConfig::novel)};

// A required member of an object, of the member's type.
constexpr auto get_member = [](const Json& j, const char* key, auto& out) {
  // decltype(out) is a reference type, so the reference is stripped to name the value type to
  // convert to. The conversion finishes before the assignment, so a throw leaves this member as it
  // was.
  out = member_as<std::remove_reference_t<decltype(out)>>(j, key);
};

}  // namespace

void to_json(Json& j, const ThemeColors& c) {
  cache::write_fields(j, c, kColorsFields);
}
void from_json(const Json& j, ThemeColors& c) {
  cache::read_fields(j, c, kColorsFields, get_member);
}
void to_json(Json& j, const BasicSetting& s) {
  cache::write_fields(j, s, kSettingFields);
}
void from_json(const Json& j, BasicSetting& s) {
  cache::read_fields(j, s, kSettingFields, get_member);
}
void to_json(Json& j, const SearchSetting& s) {
  cache::write_fields(j, s, kSearchFields);
}
void from_json(const Json& j, SearchSetting& s) {
  cache::read_fields(j, s, kSearchFields, get_member);
}
void to_json(Json& j, const NovelSetting& s) {
  cache::write_fields(j, s, kNovelFields);
}
void from_json(const Json& j, NovelSetting& s) {
  cache::read_fields(j, s, kNovelFields, get_member);
}
void to_json(Json& j, const ThemeConfig& t) {
  cache::write_fields(j, t, kThemeFields);
}
// Converting a member calls the from_json of that member's type, so this one call descends through
// settings and styles to colours. The first failure ends the whole read.
void from_json(const Json& j, ThemeConfig& t) {
  cache::read_fields(j, t, kThemeFields, get_member);
}

namespace {

// The objects of a theme file whose keys are read, by where they stand.
enum class Shape { Theme, Colors, Style, Setting, Search, Novel, Colour, Unread };

// The lists are built on the first call and live until the program ends, so the returned reference
// stays valid.
const std::vector<std::string_view>& keys_of(Shape shape) {
  static const std::vector<std::string_view> theme = cache::field_keys(kThemeFields);
  static const std::vector<std::string_view> colors = cache::field_keys(kColorsFields);
  // Style and Colour have hand-written from_json functions instead of field tables, so their key
  // lists are written out here and must be changed together with those functions.
  static const std::vector<std::string_view> style = {"fg", "bg", "underline_color", "add_modifier",
                                                      "sub_modifier"};
  static const std::vector<std::string_view> setting = cache::field_keys(kSettingFields);
  static const std::vector<std::string_view> search = cache::field_keys(kSearchFields);
  static const std::vector<std::string_view> novel = cache::field_keys(kNovelFields);
  static const std::vector<std::string_view> colour = {"Rgb", "Indexed"};
  static const std::vector<std::string_view> none;
  switch (shape) {
    case Shape::Theme:
      return theme;
    case Shape::Colors:
      return colors;
    case Shape::Style:
      return style;
    case Shape::Setting:
      return setting;
    case Shape::Search:
      return search;
    case Shape::Novel:
      return novel;
    case Shape::Colour:
      return colour;
    case Shape::Unread:
      return none;
  }
  return none;
}

bool is_key_of(Shape shape, std::string_view key) {
  const auto& keys = keys_of(shape);
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The shape of the object found under `key` of an object of shape `parent`.
Shape child_shape(Shape parent, std::string_view key) {
  // A key that the parent does not read makes everything below it unread. For a known path,
  // "loadingModal" gives Setting, "border" inside it gives Style, and "fg" inside that gives
  // Colour.
  if (!is_key_of(parent, key)) return Shape::Unread;
  switch (parent) {
    case Shape::Theme:
      if (key == "colors") return Shape::Colors;
      if (key == "search") return Shape::Search;
      if (key == "novel") return Shape::Novel;
      if (key == "basic" || key.ends_with("Modal")) return Shape::Setting;
      return Shape::Style;
    case Shape::Colors:
      return Shape::Colour;
    case Shape::Style:
      // Modifiers are strings, so there are no keys to check under them; an object found there is
      // refused later by modifier_of.
      return key.ends_with("modifier") ? Shape::Unread : Shape::Colour;
    case Shape::Setting:
    case Shape::Search:
    case Shape::Novel:
      return Shape::Style;
    default:
      return Shape::Unread;
  }
}

}  // namespace

// Repeated keys have to be caught during parsing, because the finished Json object holds a single
// value per key and no longer shows the repeat.
Result<ThemeConfig> parse_theme(std::string_view text) {
  // Each open object or array: its shape, its last key, and the read keys seen in it,
  // to reject a read key given twice (keys that are not read are ignored, twice or not).
  struct Open {
    Shape shape;
    bool array;
    std::string key;
    std::set<std::string> seen;
  };
  std::vector<Open> open;
  // Such levels are only counted, not pushed on `open`, so the top of `open` remains the innermost
  // object or array being followed. Start and end events must change the same one of the two.
  std::size_t unread_depth = 0;  // levels open inside a value that is not read
  auto shape_of_next = [&] {
    // With nothing open, the next value is the root. Array elements have no key to look up and are
    // therefore unread.
    if (open.empty()) return Shape::Theme;
    const Open& parent = open.back();
    return parent.array ? Shape::Unread : child_shape(parent.shape, parent.key);
  };
  Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (unread_depth > 0 || (!open.empty() && shape_of_next() == Shape::Unread)) {
          ++unread_depth;
        } else {
          // For {"colors": {"textColor": {"Rgb": [1, 2, 3]}}} this pushes Theme, Colors and
          // Colour. The array under "Rgb" is unread, so it raises the depth to 1 and its end
          // brings it back to 0.
          open.push_back({shape_of_next(), event == Json::parse_event_t::array_start, {}, {}});
        }
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (unread_depth > 0) {
          --unread_depth;
        } else if (!open.empty()) {
          open.pop_back();
        }
        break;
      case Json::parse_event_t::key: {
        if (open.empty() || unread_depth > 0) break;
        Open& o = open.back();
        // The key is stored even when it is not read, because shape_of_next uses it for the value
        // that follows. Otherwise an unknown key's object would be judged by the key before it.
        o.key = parsed.get<std::string>();
        if (is_key_of(o.shape, o.key) && !o.seen.insert(o.key).second) {
          throw JsonError("duplicate field `" + o.key + "`");
        }
        break;
      }
      default:
        break;
    }
    // Returning true keeps the value; the callback only observes, and false would drop parts of
    // the document.
    return true;
  };
  // The block covers both stages: errors thrown by the callback during parsing and those thrown by
  // the conversion end up as the same kind of AppError.
  try {
    Json j = Json::parse(text.begin(), text.end(), check);
    return j.get<ThemeConfig>();
  } catch (const JsonError& e) {
    return fail(AppError::json(e.what()));
  } catch (const nlohmann::json::exception& e) {
    return fail(AppError::json(e.what()));
  }
}

// Fails only when the theme path cannot be determined.
Result<ThemeConfig> load_theme() {
  auto path = cache::theme_path();
  if (!path) return fail(path.error());
  // A file that cannot be read (missing, not a regular file, too large) is the built-in theme.
  auto text = cache::read_stored_file(*path);
  if (!text || !*text) return ThemeConfig::default_theme();
  auto theme = parse_theme(**text);
  // A parse error is dropped and nothing is merged: one bad field gives the complete built-in
  // theme, not the valid part of the file.
  return theme ? *theme : ThemeConfig::default_theme();
}

// Writes to the path load_theme reads. The conversion goes through to_json, so derived styles are
// stored along with the palette and are not recomputed from it on loading.
Result<void> ThemeConfig::save() const {
  auto path = cache::theme_path();
  if (!path) return fail(path.error());
  return cache::save_json(*path, *this);
}

}  // namespace quire::theme
