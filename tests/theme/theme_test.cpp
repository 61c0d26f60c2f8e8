/*
 * Checks how colours and modifiers are read and written as text, how a full set of styles is
 * derived from six source colours, and how the theme file is saved and loaded. The text and
 * derivation tests work in memory and compare results with tables. The file tests put a theme.json
 * below a temporary home, call load_theme or save, and then look at the theme or at the raw text.
 * Their inputs mostly start from the built-in theme as JSON with a few places changed. Since
 * load_theme succeeds even for an unusable file, some tests plant a colour that differs from the
 * built-in one, to tell a real read from a fallback.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/temp_home.h"
#include "theme/theme.h"

namespace quire::theme {
namespace {

namespace fs = std::filesystem;

// Every test runs with HOME in a fresh temporary folder.
class ThemeFile : public ::testing::Test {
 protected:
  // An ofstream does not create folders, so without this step write() would produce no file.
  void SetUp() override { fs::create_directories(home_ / ".novel"); }
  fs::path file() const { return home_ / ".novel" / "theme.json"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // following load_theme() opens the file.
  void write(const std::string& text) const { std::ofstream(file()) << text; }
  std::string read() const {
    std::ifstream in(file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Has to stay above home_: members are initialised in declaration order, and home_ is read from
  // this one.
  test_support::TempHome temp_;
  const fs::path home_ = temp_.home();
};

// The built-in theme as the text of a valid file. Tests parse it and change single values, so they
// need not spell out a whole theme.
std::string default_json() {
  cache::Json j = ThemeConfig::default_theme();
  return j.dump(2);
}

// Names match whatever their case, and may have a space, a hyphen, an underscore or nothing
// between the words. Both spellings of grey work. "gray" and "silver" give Gray, while "light
// gray" gives White and "bright black" gives DarkGray. Numbers are palette indexes from 0 to 255,
// so "256" and "-1" are rejected; "+12" is accepted, but " 12" with its leading blank is not. A
// hash needs exactly six hex digits.
TEST(ParseColor, TheColourSyntax) {
  struct Case {
    std::string input;
    std::optional<Color> want;  // none: rejected
  };
  const std::vector<Case> cases = {
      {"light-red", Named::LightRed},
      {"Light Red", Named::LightRed},
      {"BRIGHT_RED", Named::LightRed},
      {"LightGray", Named::White},
      {"light grey", Named::White},
      {"bright white", Named::White},
      {"light gray", Named::White},
      {"Light-Grey", Named::White},
      {"lightgrey", Named::White},
      {"silver", Named::Gray},
      {"grey", Named::Gray},
      {"bright black", Named::DarkGray},
      {"dark gray", Named::DarkGray},
      {"Reset", Color::reset()},
      {"magenta", Named::Magenta},
      {"+12", Color::indexed(12)},
      {"208", Color::indexed(208)},
      {"0", Color::indexed(0)},
      {"#ff8800", Color::rgb(255, 136, 0)},
      {"#00FFaa", Color::rgb(0, 255, 170)},
      {"256", std::nullopt},
      {"#FFFFF", std::nullopt},
      {"#GG0000", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {" 12", std::nullopt},
      {"purple", std::nullopt},
      {"#FF00001", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_color(c.input);
    if (c.want) {
      // Stops the test here on a rejected input, because the next line dereferences the result.
      ASSERT_TRUE(got.has_value()) << c.input;
      EXPECT_EQ(*got, *c.want) << c.input;
    } else {
      ASSERT_FALSE(got.has_value()) << c.input;
      // The message is the same for every rejected input and does not name the text that failed.
      EXPECT_EQ(got.error().text(), "Failed to parse Colors");
    }
  }
}

TEST(FormatColor, TheWrittenForms) {
  EXPECT_EQ(format_color(Color::reset()), "Reset");
  EXPECT_EQ(format_color(Named::LightMagenta), "LightMagenta");
  EXPECT_EQ(format_color(Named::DarkGray), "DarkGray");
  // Hex digits are written in upper case, whatever case they were read in.
  EXPECT_EQ(format_color(Color::rgb(255, 136, 0)), "#FF8800");
  EXPECT_EQ(format_color(Color::indexed(7)), "7");
  // Round trip over the sixteen named colours: the written name has to read back as the same
  // value. The cast relies on Named having the values 0 to 15.
  for (int i = 0; i < 16; ++i) {
    Color c(static_cast<Named>(i));
    EXPECT_EQ(*parse_color(format_color(c)), c);
  }
}

// Flags are separated by bars, with blanks around them ignored, and unlike colour names they are
// case-sensitive. Blank text means no flags, but an empty piece between or after bars is an error.
// Hex pieces may carry bits that have no name.
TEST(Modifier, ReadingAndWriting) {
  struct Case {
    std::string input;
    // None means that the input is rejected; 0 is a valid result with no flag set.
    std::optional<std::uint16_t> bits;
    // The form written back, which may differ from the input: flags come in a fixed order, so "
    // DIM | BOLD " returns as "BOLD | DIM", and bits without a name follow as one hex number.
    std::string written;
  };
  const std::vector<Case> cases = {
      {"BOLD|ITALIC", Modifier::BOLD | Modifier::ITALIC, "BOLD | ITALIC"},
      {" DIM | BOLD ", Modifier::BOLD | Modifier::DIM, "BOLD | DIM"},
      {"", 0, ""},
      {"   ", 0, ""},
      {"CROSSED_OUT", Modifier::CROSSED_OUT, "CROSSED_OUT"},
      {"0x200", 0x200, "0x200"},
      {"BOLD | 0x600", Modifier::BOLD | 0x600, "BOLD | 0x600"},
      {"bold", std::nullopt, ""},
      {"BOLD||DIM", std::nullopt, ""},
      {"BOLD|", std::nullopt, ""},
      {"0xZZ", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = parse_modifier(c.input);
    ASSERT_EQ(got.has_value(), c.bits.has_value()) << c.input;
    // A rejected input has no value to dereference, and its written column is unused.
    if (!c.bits) continue;
    EXPECT_EQ(*got, *c.bits) << c.input;
    EXPECT_EQ(format_modifier(*got), c.written) << c.input;
  }
  // Unlike colours, modifiers have a separate message for each kind of mistake. "0x" counts as bad
  // hex, since no digit follows the prefix, and "Dim" is unknown because of its case.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"BOLD||DIM", "encountered empty flag"},
      {"BOLD|", "encountered empty flag"},
      {"0xZZ", "invalid hex flag"},
      {"0x", "invalid hex flag"},
      {"bold", "unrecognized named flag"},
      {"BOLD | Dim", "unrecognized named flag"},
  };
  for (const auto& [input, message] : errors) {
    auto got = parse_modifier(input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error().text(), message) << input;
  }
}

TEST(FromColors, TheBuiltInThemeAndItsDerivedStyles) {
  const ThemeConfig t = ThemeConfig::default_theme();
  EXPECT_EQ(t.colors, (ThemeColors{Color::reset(), Named::LightBlue, Named::LightYellow,
                                   Named::LightRed, Named::LightGreen, Named::Gray}));
  EXPECT_EQ(t.logo, (Style{Color(Named::LightGreen), {}, {}, 0, 0}));
  EXPECT_EQ(t.empty, (Style{Color(Named::LightYellow), {}, {}, Modifier::BOLD, 0}));
  EXPECT_EQ(t.basic.border, (Style{{}, {}, {}, Modifier::DIM, 0}));
  EXPECT_EQ(t.basic.border_title, (Style{Color(Named::LightBlue), {}, {}, 0, Modifier::DIM}));
  // Only the text and border of a modal get a style; its border title stays equal to a default
  // Style.
  EXPECT_EQ(t.error_modal.border_title, Style{});
  EXPECT_EQ(t.search.placeholder, (Style{Color(Named::DarkGray), {}, {}, 0, 0}));
  // With all six source colours red, a placeholder that is still dark grey shows that its colour
  // is fixed and not derived.
  ThemeColors all_red{Named::Red, Named::Red, Named::Red, Named::Red, Named::Red, Named::Red};
  EXPECT_EQ(ThemeConfig::from_colors(all_red).search.placeholder.fg, Color(Named::DarkGray));
  EXPECT_EQ(t.novel.border, (Style{{}, {}, {}, Modifier::DIM, 0}));
}

TEST(FromColors, EveryStyleOfTheDerivationTable) {
  // Each source colour gets its own index, so a style built from the wrong one cannot match by
  // chance.
  const Color text = Color::indexed(1), primary = Color::indexed(2), warning = Color::indexed(3),
              error = Color::indexed(4), success = Color::indexed(5), info = Color::indexed(6);
  const ThemeColors colors{text, primary, warning, error, success, info};
  const ThemeConfig t = ThemeConfig::from_colors(colors);
  EXPECT_EQ(t.colors, colors);
  // Stands for a style that sets no foreground of its own.
  const std::optional<Color> none;
  const std::uint16_t B = Modifier::BOLD, D = Modifier::DIM;
  struct Row {
    const char* name;
    // Refers into t, which is declared before the rows and so outlives them.
    const Style& got;
    std::optional<Color> fg;
    // The modifiers a style switches on and those it switches off. For example, basic.border_title
    // has D in sub, so it removes DIM, while basic.border adds it.
    std::uint16_t add, sub;
  };
  const std::vector<Row> rows = {
      {"logo", t.logo, success, 0, 0},
      {"highlight", t.highlight, primary, 0, 0},
      {"selected", t.selected, success, 0, 0},
      {"empty", t.empty, warning, B, 0},
      {"detailInfo", t.detail_info, warning, B, 0},
      {"basic.text", t.basic.text, text, 0, 0},
      {"basic.border", t.basic.border, none, D, 0},
      {"basic.border_title", t.basic.border_title, primary, 0, D},
      {"basic.border_info", t.basic.border_info, info, D, 0},
      {"loadingModal.text", t.loading_modal.text, primary, 0, 0},
      {"loadingModal.border", t.loading_modal.border, primary, D, 0},
      {"loadingModal.border_title", t.loading_modal.border_title, none, 0, 0},
      {"loadingModal.border_info", t.loading_modal.border_info, none, 0, 0},
      {"warningModal.text", t.warning_modal.text, warning, 0, 0},
      {"warningModal.border", t.warning_modal.border, warning, D, 0},
      {"warningModal.border_title", t.warning_modal.border_title, none, 0, 0},
      {"warningModal.border_info", t.warning_modal.border_info, none, 0, 0},
      {"errorModal.text", t.error_modal.text, error, 0, 0},
      {"errorModal.border", t.error_modal.border, error, D, 0},
      {"errorModal.border_title", t.error_modal.border_title, none, 0, 0},
      {"errorModal.border_info", t.error_modal.border_info, none, 0, 0},
      {"search.success_border", t.search.success_border, success, D, 0},
      {"search.success_border_info", t.search.success_border_info, success, 0, D},
      {"search.error_border", t.search.error_border, error, D, 0},
      {"search.error_border_info", t.search.error_border_info, error, 0, D},
      {"search.placeholder", t.search.placeholder, Color(Named::DarkGray), 0, 0},
      {"search.text", t.search.text, text, 0, 0},
      {"novel.chapter", t.novel.chapter, primary, 0, D},
      {"novel.page", t.novel.page, info, D, 0},
      {"novel.content", t.novel.content, text, 0, 0},
      {"novel.progress", t.novel.progress, info, D, 0},
      {"novel.border", t.novel.border, none, D, 0},
  };
  for (const auto& r : rows) {
    // The two nullopt values also check that no style in the table sets a background or an
    // underline colour.
    EXPECT_EQ(r.got, (Style{r.fg, std::nullopt, std::nullopt, r.add, r.sub})) << r.name;
  }
}

// The paths of the styles that differ between two themes, colours left out.
std::set<std::string> changed_styles(const ThemeConfig& a, const ThemeConfig& b) {
  // Comparing the JSON forms avoids naming each style here and gives the file's own key names as
  // paths.
  cache::Json ja = a, jb = b;
  std::set<std::string> out;
  for (auto it = ja.begin(); it != ja.end(); ++it) {
    // The source colours are the input that the caller changed, so they would differ without
    // telling anything about the derived styles.
    if (it.key() == "colors") continue;
    const auto& other = jb[it.key()];
    // An object with an "fg" key is a style itself, reported as "highlight"; any other is a group
    // of styles, reported as "basic.border_title". This works because "fg" is written even when it
    // is null.
    if (it->contains("fg")) {
      if (*it != other) out.insert(it.key());
      continue;
    }
    for (auto inner = it->begin(); inner != it->end(); ++inner) {
      if (*inner != other[inner.key()]) out.insert(it.key() + "." + inner.key());
    }
  }
  return out;
}

// Changes one source colour and expects exactly five styles to follow. A style missing from the
// set has lost its link to the primary colour, and an extra one has gained a wrong link.
TEST(FromColors, PrimaryRedTouchesExactlyTheStylesThatUsePrimary) {
  ThemeColors c = ThemeColors::default_colors();
  c.primary_color = Named::Red;
  EXPECT_EQ(changed_styles(ThemeConfig::default_theme(), ThemeConfig::from_colors(c)),
            (std::set<std::string>{"highlight", "basic.border_title", "loadingModal.text",
                                   "loadingModal.border", "novel.chapter"}));
}

TEST_F(ThemeFile, WithoutAFileTheBuiltInThemeIsUsedAndNoFileIsMade) {
  auto t = load_theme();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, ThemeConfig::default_theme());
  // Loading must not write the defaults to disk; only save() makes the file.
  EXPECT_FALSE(fs::exists(file()));
}

// Pins the file as text: two-space indent, key order, null for an unset colour and an empty string
// for no modifiers. Changing any of these changes what users find in their files.
TEST_F(ThemeFile, TheWrittenFileLayoutAndItsRoundTrip) {
  ASSERT_TRUE(ThemeConfig::default_theme().save().has_value());
  const std::string text = read();
  const std::string head =
      "{\n"
      "  \"colors\": {\n"
      "    \"textColor\": \"Reset\",\n"
      "    \"primaryColor\": \"LightBlue\",\n"
      "    \"warningColor\": \"LightYellow\",\n"
      "    \"errorColor\": \"LightRed\",\n"
      "    \"successColor\": \"LightGreen\",\n"
      "    \"infoColor\": \"Gray\"\n"
      "  },\n"
      "  \"logo\": {\n"
      "    \"fg\": \"LightGreen\",\n"
      "    \"bg\": null,\n"
      "    \"underline_color\": null,\n"
      "    \"add_modifier\": \"\",\n"
      "    \"sub_modifier\": \"\"\n"
      "  },\n"
      "  \"highlight\": {\n";
  // Only the beginning is compared, up to the opening of "highlight"; the checks below cover a
  // nested group and the order of the top-level keys.
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("  \"basic\": {\n"
                      "    \"text\": {\n"
                      "      \"fg\": \"Reset\",\n"
                      "      \"bg\": null,\n"
                      "      \"underline_color\": null,\n"
                      "      \"add_modifier\": \"\",\n"
                      "      \"sub_modifier\": \"\"\n"
                      "    },\n"
                      "    \"border\": {\n"
                      "      \"fg\": null,\n"
                      "      \"bg\": null,\n"
                      "      \"underline_color\": null,\n"
                      "      \"add_modifier\": \"DIM\",\n"
                      "      \"sub_modifier\": \"\"\n"
                      "    },\n"),
            std::string::npos);
  // The expected keys are not in alphabetical order, so this check also needs a Json type that
  // keeps the order of the file.
  cache::Json j = cache::Json::parse(text);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"colors", "logo", "highlight", "selected", "empty",
                                            "detailInfo", "basic", "loadingModal", "warningModal",
                                            "errorModal", "search", "novel"}));
  auto back = load_theme();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, ThemeConfig::default_theme());
}

TEST_F(ThemeFile, LowerCaseHexIsReadAsRgbAndWrittenInUpperCase) {
  cache::Json j = cache::Json::parse(default_json());
  j["highlight"]["fg"] = "#ff8800";
  write(j.dump(2));
  auto t = load_theme();
  ASSERT_TRUE(t.has_value());
  // 0xff, 0x88 and 0x00 are 255, 136 and 0. The value differs from the built-in highlight, so it
  // must have come from the file.
  EXPECT_EQ(t->highlight.fg, Color::rgb(255, 136, 0));
  ASSERT_TRUE(t->save().has_value());
  EXPECT_NE(read().find("\"fg\": \"#FF8800\""), std::string::npos);
}

// One bad or missing part discards the whole file. load_theme still returns a value, equal to the
// built-in theme, so callers never get a mixture of both.
TEST_F(ThemeFile, UnreadableFilesFallBackToTheBuiltInThemeAsAWhole) {
  // Builds a valid theme with two red entries and then applies the one change under test. If the
  // loader kept the good parts, the red would survive and the comparison with the built-in theme
  // would fail.
  auto modified = [](auto change) {
    cache::Json j = cache::Json::parse(default_json());
    j["colors"]["primaryColor"] = "Red";  // so a partial read would show
    j["highlight"]["fg"] = "Red";
    change(j);
    return j.dump(2);
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no novel key", modified([](cache::Json& j) { j.erase("novel"); })},
      {"a style without sub_modifier",
       modified([](cache::Json& j) { j["logo"].erase("sub_modifier"); })},
      {"a bad colour", modified([](cache::Json& j) { j["logo"]["fg"] = "purple"; })},
      {"a bad modifier", modified([](cache::Json& j) { j["logo"]["add_modifier"] = "bold"; })},
      {"a null source colour",
       modified([](cache::Json& j) { j["colors"]["textColor"] = nullptr; })},
      {"a short Rgb form", modified([](cache::Json& j) { j["logo"]["fg"] = {{"Rgb", {1, 2}}}; })},
      {"not JSON", "{\"colors\": "},
      {"a key given twice", "{\"logo\": 1, \"logo\": 2}"},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto t = load_theme();
    ASSERT_TRUE(t.has_value()) << c.name;
    EXPECT_EQ(*t, ThemeConfig::default_theme()) << c.name;
  }
  // A duplicated key deep inside is caught too.
  std::string dup = modified([](cache::Json&) {});
  // The 10 is the length of the replaced text, "bg": null with its quotes. The first match lies in
  // "logo", the first style in the file.
  dup.replace(dup.find("\"bg\": null"), 10, "\"bg\": null, \"bg\": \"Red\"");
  // parse_theme reports the error that load_theme replaces with the built-in theme, so the
  // duplicate can be checked directly.
  EXPECT_FALSE(parse_theme(dup).has_value());
  std::string dup_rgb = modified([](cache::Json&) {});
  // Here the repeated key sits one level deeper, inside the object that stands for a colour.
  dup_rgb.replace(dup_rgb.find("\"bg\": null"), 10,
                  "\"bg\": {\"Rgb\": [1, 2, 3], \"Rgb\": [4, 5, 6]}");
  EXPECT_FALSE(parse_theme(dup_rgb).has_value());
  // The counterpart without a duplicate parses, so the two failures above come from the repeated
  // keys alone.
  EXPECT_TRUE(parse_theme(modified([](cache::Json&) {})).has_value());
}

TEST_F(ThemeFile, OptionalColoursCompatibilityFormsAndUnknownKeys) {
  cache::Json j = cache::Json::parse(default_json());
  // Colours may be left out and then count as unset, but both modifiers are given, because a style
  // without sub_modifier is rejected.
  j["logo"] = {{"add_modifier", "BOLD"}, {"sub_modifier", ""}};
  // Object forms for a colour are accepted on reading, next to the plain text forms.
  j["selected"]["fg"] = {{"Rgb", {1, 2, 3}}};
  j["empty"]["bg"] = {{"Indexed", 42}};
  j["colors"]["infoColor"] = {{"Indexed", 8}};
  j["somethingElse"] = true;
  write(j.dump(2));
  auto t = load_theme();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->logo, (Style{{}, {}, {}, Modifier::BOLD, 0}));
  EXPECT_EQ(t->selected.fg, Color::rgb(1, 2, 3));
  EXPECT_EQ(t->empty.bg, Color::indexed(42));
  EXPECT_EQ(t->colors.info_color, Color::indexed(8));
  ASSERT_TRUE(t->save().has_value());
  EXPECT_NE(read().find("\"infoColor\": \"8\""), std::string::npos);  // written as text
  // Saving turns the object forms into text, so none of them is left in the file.
  EXPECT_EQ(read().find("Indexed"), std::string::npos);

  // Unlisted keys are ignored, also when one is given twice or holds listed names twice.
  cache::Json base = cache::Json::parse(default_json());
  // Marks the file as really read: a fallback to the built-in theme would give LightBlue here.
  base["highlight"]["fg"] = "Red";
  std::string text = base.dump(2);
  // Position 1 is just after the opening brace, so these keys land at the top level. "extra"
  // repeats "fg", a listed name, but inside an unlisted object, where repeats do not matter.
  text.insert(1, "\"note\": 1, \"note\": 2, \"extra\": {\"fg\": 1, \"fg\": 2}, ");
  const std::string logo = "\"logo\": {";
  // Puts unlisted keys inside a listed style as well, right after the opening brace of "logo".
  text.insert(text.find(logo) + logo.size(), "\"x\": [{\"y\": 1, \"y\": 2}], \"x\": 0, ");
  write(text);
  auto unlisted = load_theme();
  ASSERT_TRUE(unlisted.has_value());
  EXPECT_EQ(unlisted->highlight.fg, Color(Named::Red));
}

}  // namespace
}  // namespace quire::theme
