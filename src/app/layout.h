#pragma once
// The layout route: draws the current page, opens the page the command line asks for,
// and handles the global keys B, G and Q.
#include <optional>

#include "cli/cli.h"
#include "pages/app_state.h"

namespace quire::app {

class Layout : public kit::ui::Component {
 public:
  // Acts on `command` once: the router must be set up and the history loaded.
  Layout(pages::AppState& state, const std::optional<cli::StartCommand>& command);

  void layout(kit::draw::Rect area) override;
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  // The page first; then, unless a text input is active, b goes back, g forward and q
  // asks the loop to end (either case, no Control or Alt), whether or not the page used
  // the key.
  bool on_key(const kit::ui::Key& key) override;

 private:
  void open_start_page(const cli::StartCommand& command);

  pages::AppState& state_;
  kit::ui::Router& router_;
};

}  // namespace quire::app
