#pragma once
// What the page tests share: a private home folder, the driver, and the state the root
// owns (theme, the history as loaded at start, the book sources, the input flag, the
// router); read-aloud is offered when a test sets `state.read_aloud`.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "../novel/test_util.h"
#include "cache/history.h"
#include "kit/ui/router.h"
#include "kit/ui/test_driver.h"
#include "pages/app_state.h"
#include "runtime/runtime.h"
#include "support/ui_fixture.h"
#include "text/width.h"
#include "theme/theme.h"

namespace quire::pages::testing {

// Mounted once a page is gone, to run what it posted on its way out.
struct Blank : kit::ui::Component {
  void render(kit::ui::Frame&, kit::draw::Rect) const override {}
};

// Each (description, key) stands on one row of the screen, the key after the description.
inline void expect_shortcut_rows(const kit::ui::TestDriver& driver,
                                 const std::vector<std::pair<std::string, std::string>>& rows) {
  const auto lines = driver.lines();
  for (const auto& [description, key] : rows) {
    bool found = false;
    for (const auto& line : lines) {
      const auto at = line.find(description);
      if (at != std::string::npos && line.find(key, at + description.size()) != std::string::npos)
        found = true;
    }
    EXPECT_TRUE(found) << description << " " << key << "\n" << driver.screen();
  }
}

struct PageFixture {
  PageFixture(int w, int h, const char* start_path) : driver(w, h), router(start_path) {}
  void type(std::string_view utf8) {
    for (std::size_t pos = 0; pos < utf8.size();)
      driver.press(kit::ui::Key::character(text::next_code_point(utf8, pos)));
  }
  void after_page() { driver.mount(blank); }

  test_support::TempHome home;  // first: HOME points into it before the history loads
  kit::ui::TestDriver driver;
  theme::ThemeConfig theme = theme::ThemeConfig::default_theme();
  std::optional<cache::History> history = *cache::History::load();
  std::optional<book_source::BookSourceCache> book_sources;
  kit::ui::Focus focus;
  kit::ui::Router router;
  AppState ctx{{driver.loop(), theme, focus}, router, history, book_sources};
  Blank blank;
  // The pages are gone by now; their cancelled work returns before the rest goes.
  test_support::QuietAtExit quiet{driver};
};

}  // namespace quire::pages::testing
