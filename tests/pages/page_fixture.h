#pragma once
// What the page tests share: a private home folder, the driver, and the contexts the
// root provides (theme, the history as loaded at start, the input flag, the router).
#include <optional>
#include <string_view>

#include "../novel/test_util.h"
#include "cache/history.h"
#include "kit/ui/router.h"
#include "kit/ui/test_driver.h"
#include "runtime/runtime.h"
#include "text/width.h"
#include "theme/theme.h"

namespace quire::pages::testing {

// Mounted once a page is gone, to run what it posted on its way out.
struct Blank : kit::ui::Component {
  void render(kit::ui::Frame&, kit::draw::Rect) const override {}
};

struct PageFixture {
  PageFixture(int w, int h, const char* start_path)
      : driver(w, h), ctx(driver.loop()), router(start_path) {
    ctx.provide(theme);
    ctx.provide(history);
    ctx.provide(input);
    ctx.provide(router);
  }
  // The pages are gone by now; their cancelled work returns before the home folder goes.
  ~PageFixture() { runtime::wait_quiet(std::chrono::seconds(5)); }
  void type(std::string_view utf8) {
    for (std::size_t pos = 0; pos < utf8.size();)
      driver.press(kit::ui::Key::character(text::next_code_point(utf8, pos)));
  }
  void after_page() { driver.mount(blank); }

  novel::testing::TempHome home;  // first: HOME points into it before the history loads
  kit::ui::TestDriver driver;
  kit::ui::Context ctx;
  theme::ThemeConfig theme = theme::ThemeConfig::default_theme();
  std::optional<cache::History> history = *cache::History::load();
  kit::ui::InputActive input;
  kit::ui::Router router;
  Blank blank;
};

}  // namespace quire::pages::testing
